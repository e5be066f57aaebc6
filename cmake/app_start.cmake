# The program's start, its help window and built-in resources, the `aurelo`
# executable, its installation, and the start tests.
target_sources(aurelo_ui PRIVATE
  src/app/application.h src/app/application.cpp
  src/app/single_instance.h src/app/single_instance.cpp
  src/app/help.h src/app/help_window.h src/app/help.cpp
  src/app/command_line.h src/app/command_line.cpp
)

# The icon and help pages. Compiled as objects that every program linking
# aurelo_ui gets directly: inside the static library nothing would refer to
# them and the linker would leave them out.
add_library(aurelo_resources OBJECT resources/aurelo.qrc)
set_target_properties(aurelo_resources PROPERTIES AUTORCC ON)
target_link_libraries(aurelo_resources PRIVATE Qt6::Core)
target_sources(aurelo_ui INTERFACE $<TARGET_OBJECTS:aurelo_resources>)

add_executable(aurelo src/app/main.cpp)
set_target_properties(aurelo PROPERTIES AUTOMOC ON)
target_link_libraries(aurelo PRIVATE aurelo_ui)

include(GNUInstallDirs)
install(TARGETS aurelo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/aurelo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/icons/aurelo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 256)
  install(FILES resources/icons/aurelo-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME aurelo.png)
endforeach()
install(FILES resources/icons/aurelo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)

if(BUILD_TESTING)
  include(GoogleTest)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(test_start tests/test_start.cpp)
  set_target_properties(test_start PROPERTIES AUTOMOC ON)
  target_link_libraries(test_start PRIVATE aurelo_ui Qt6::Test GTest::gtest)
  gtest_discover_tests(test_start TEST_PREFIX "start."
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)

  find_program(DESKTOP_FILE_VALIDATE NAMES desktop-file-validate)
  if(DESKTOP_FILE_VALIDATE)
    add_test(NAME start_desktop_file
      COMMAND ${DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_SOURCE_DIR}/resources/aurelo.desktop)
  endif()

  find_program(AURELO_START_PYTHON3 NAMES python3)
  # The real program as a user starts it: no display, a second copy, and a
  # whole run under Xvfb with a sound server.
  add_test(NAME start_program
    COMMAND ${AURELO_START_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_start.py
            $<TARGET_FILE:aurelo>)
  set_tests_properties(start_program PROPERTIES TIMEOUT 180 LABELS e2e)
endif()

if(BUILD_TESTING)
  # --help, --version and bad options of the real program, without a display.
  add_test(NAME start_command_line
    COMMAND ${AURELO_START_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_command_line.py
            $<TARGET_FILE:aurelo> ${PROJECT_VERSION})
  set_tests_properties(start_command_line PROPERTIES TIMEOUT 60 LABELS quick)
endif()
