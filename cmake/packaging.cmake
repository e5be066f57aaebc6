# The Debian package: `cpack -G DEB` in the build folder makes
# aurelo_<version>_<arch>.deb from the install rules of the program and these
# files (metainfo, manual page, copyright, changelog).
include(GNUInstallDirs)

# Placeholders until the project has a home on the web: set them when configuring.
set(AURELO_MAINTAINER "The Aurelo developers <developers@aurelo.example>"
    CACHE STRING "Maintainer of the Debian package, name <address>")
# The metainfo names no address that does not exist: the home page and the
# screenshot's address go in only when given. The screenshot itself is in the
# package (share/doc/aurelo/screenshot.png) either way.
set(AURELO_HOMEPAGE "" CACHE STRING "The project's home page (none when empty)")
set(AURELO_SCREENSHOT_URL "" CACHE STRING "Where a host serves docs/screenshot.png (none when empty)")
set(AURELO_METAINFO_URLS "")
if(AURELO_HOMEPAGE)
  string(APPEND AURELO_METAINFO_URLS "  <url type=\"homepage\">${AURELO_HOMEPAGE}</url>\n")
endif()
if(AURELO_SCREENSHOT_URL)
  string(APPEND AURELO_METAINFO_URLS "  <screenshots>\n    <screenshot type=\"default\">\n"
    "      <caption>The main window while the pointer plays</caption>\n"
    "      <image>${AURELO_SCREENSHOT_URL}</image>\n    </screenshot>\n  </screenshots>\n")
endif()
# The component id: reverse-DNS as AppStream asks, and never changed once
# published. The desktop file keeps its name, aurelo.desktop, which the
# metainfo names as the component's launchable.
set(AURELO_APPSTREAM_ID "org.aurelo.aurelo" CACHE STRING "AppStream component id")
# The date of the release the version number stands for.
set(AURELO_RELEASE_DATE "2026-12-16")
set(AURELO_RELEASE_DATE_RFC2822 "Wed, 16 Dec 2026 12:00:00 +0000")

# A package is for the Debian release it is built on: dpkg-shlibdeps takes its
# Depends from that release's libraries (librtmidi6 on 12, librtmidi7 on 13),
# so the version names the release, as Debian's own stable updates do:
# 1.0.0.0-1+deb12 on Debian 12, +deb13 on 13 (which sorts above it, so an
# upgraded system takes the newer build), +forky on testing, which has no
# number yet.
set(AURELO_DEBIAN_RELEASE "" CACHE STRING "The Debian release the package is for (deb12, deb13...); empty: this machine's")
set(_release "${AURELO_DEBIAN_RELEASE}")
if(_release STREQUAL "" AND EXISTS /etc/os-release)
  file(STRINGS /etc/os-release _os REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
  set(_os_id "")
  set(_os_number "")
  set(_os_codename "")
  foreach(line IN LISTS _os)
    string(REGEX REPLACE "^([A-Z_]+)=\"?([^\"]*)\"?$" "\\1;\\2" pair "${line}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    if(key STREQUAL "ID")
      set(_os_id "${value}")
    elseif(key STREQUAL "VERSION_ID")
      set(_os_number "${value}")
    else()
      set(_os_codename "${value}")
    endif()
  endforeach()
  if(_os_id STREQUAL "debian" AND _os_number MATCHES "^[0-9]+$")
    set(_release "deb${_os_number}")
  elseif(_os_codename MATCHES "^[a-z]+$")
    set(_release "${_os_codename}")
  endif()
endif()
if(_release STREQUAL "")
  set(AURELO_PACKAGE_VERSION "${PROJECT_VERSION}-1")
else()
  set(AURELO_PACKAGE_VERSION "${PROJECT_VERSION}-1+${_release}")
endif()

set(_pkg ${CMAKE_CURRENT_SOURCE_DIR}/resources/package)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${_out})

# The MIT text of LICENSE, indented as a DEP-5 license paragraph wants it
# (an empty line becomes " .").
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE _license_lines)
list(POP_FRONT _license_lines) # the title line "MIT License"
set(AURELO_LICENSE_TEXT "")
set(_started OFF)
foreach(line IN LISTS _license_lines)
  if(NOT _started AND line STREQUAL "")
    continue()
  endif()
  set(_started ON)
  if(line STREQUAL "")
    string(APPEND AURELO_LICENSE_TEXT " .\n")
  else()
    string(APPEND AURELO_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" AURELO_LICENSE_TEXT "${AURELO_LICENSE_TEXT}")
configure_file(${_pkg}/copyright.in ${_out}/copyright @ONLY)
configure_file(${_pkg}/metainfo.xml.in ${_out}/${AURELO_APPSTREAM_ID}.metainfo.xml @ONLY)
# The package's revision makes it a non-native one: its changelog is
# changelog.Debian.
configure_file(${_pkg}/changelog.in ${_out}/changelog.Debian @ONLY)

# Manual page and changelog go in gzip-compressed, without a time stamp in
# the header, so the same sources make the same package.
find_program(AURELO_GZIP gzip REQUIRED)
foreach(pair "aurelo.1|${_pkg}/aurelo.1" "changelog.Debian|${_out}/changelog.Debian")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  add_custom_command(OUTPUT ${_out}/${name}.gz
    COMMAND ${AURELO_GZIP} -9nc ${source} > ${_out}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND _compressed ${_out}/${name}.gz)
endforeach()
add_custom_target(aurelo_package_files ALL DEPENDS ${_compressed})

install(FILES ${_out}/${AURELO_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/screenshot.png DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_out}/aurelo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_out}/copyright ${_out}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/aurelo)

set(CPACK_PACKAGE_NAME aurelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${AURELO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play music by moving the mouse over a window")
set(CPACK_PACKAGE_INSTALL_DIRECTORY aurelo)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
string(REGEX REPLACE "^.*-" "" CPACK_DEBIAN_PACKAGE_RELEASE "${AURELO_PACKAGE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AURELO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${AURELO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qt6-wayland: Qt's native platform on a Wayland desktop; without it the
# program runs through XWayland, or not at all where there is none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fluid-soundfont-gm | timgm6mb-soundfont, qt6-wayland")
# The long description; CPack puts the summary above it, indents each line
# and turns the empty line into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Aurelo is a small desktop instrument. Moving the mouse over its window
plays General MIDI notes through a built-in synthesizer (FluidSynth with
a General MIDI SoundFont) or through an ALSA MIDI port.

The instruments, volume, colours and a background picture can be set
from the menus.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(BUILD_TESTING AND TARGET aurelo)
  find_program(AURELO_PACKAGE_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  # The package made, unpacked and played on a throw-away desktop, and checked
  # by lintian and appstreamcli where they are installed.
  add_test(NAME package_deb
    COMMAND ${AURELO_PACKAGE_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/package/test_package.py
            ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 180 LABELS "package;e2e"
    RESOURCE_LOCK aurelo_desktop)
endif()
