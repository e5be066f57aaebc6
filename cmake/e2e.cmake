# Proof on a real desktop: fault replays, the sanitizer run, fuzz targets and the
# end-to-end scenarios. Each block needs only the targets it names, so the tree
# configures whatever else has been built so far.
find_program(AURELO_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT AURELO_PYTHON3)
  find_program(AURELO_PYTHON3 NAMES python3)
endif()

if(TARGET aurelo_engine)
  # Stuck notes: long random pointer paths with device switches and closes.
  add_executable(engine_replay tests/faults/engine_replay.cpp)
  target_link_libraries(engine_replay PRIVATE aurelo_engine)
  add_test(NAME fault_stuck_notes COMMAND engine_replay 100000 20261215)
  set_tests_properties(fault_stuck_notes PROPERTIES TIMEOUT 120 LABELS faults)

  # The same replay for one simulated hour (72 000 ticks), engine compiled afresh
  # with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer.
  get_target_property(_engine_sources aurelo_engine SOURCES)
  list(TRANSFORM _engine_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_executable(engine_replay_sanitized tests/faults/engine_replay.cpp ${_engine_sources})
  target_include_directories(engine_replay_sanitized PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set(_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(engine_replay_sanitized PRIVATE ${_sanitize} -O1 -g)
  target_link_options(engine_replay_sanitized PRIVATE ${_sanitize})
  add_test(NAME fault_sanitized_hour COMMAND engine_replay_sanitized 72000 72000)
  set_tests_properties(fault_sanitized_hour PROPERTIES TIMEOUT 300 LABELS faults
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# The floor of the start-up benchmark: a bare Qt window.
find_package(Qt6 COMPONENTS Widgets QUIET)
if(TARGET Qt6::Widgets)
  add_executable(minimal_qt_window bench/whole_program/minimal_window.cpp)
  target_link_libraries(minimal_qt_window PRIVATE Qt6::Widgets)
endif()

if(TARGET aurelo_settings)
  # The settings file under kill -9 during saves.
  add_executable(save_loop tests/faults/save_loop.cpp)
  target_link_libraries(save_loop PRIVATE aurelo_settings aurelo_engine)
  add_test(NAME fault_kill9_saves
    COMMAND ${AURELO_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/faults/kill9_saves.py
            $<TARGET_FILE:save_loop> 1000 9)
  set_tests_properties(fault_kill9_saves PROPERTIES TIMEOUT 300 LABELS faults)
endif()

if(TARGET aurelo_settings AND TARGET GTest::gtest_main)
  # Pictures made to exhaust memory fail quickly and small.
  find_package(ZLIB REQUIRED)
  add_executable(picture_bombs tests/faults/picture_bombs.cpp)
  target_link_libraries(picture_bombs PRIVATE aurelo_settings ZLIB::ZLIB GTest::gtest_main)
  add_test(NAME fault_picture_bombs COMMAND picture_bombs)
  set_tests_properties(fault_picture_bombs PROPERTIES TIMEOUT 120 LABELS faults
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

# libFuzzer needs clang: the fuzz targets are a build of their own under fuzz/,
# so the main build keeps its compiler. Each runs for a bounded minute in ctest.
find_program(AURELO_CLANGXX NAMES clang++ clang++-14)
if(AURELO_CLANGXX AND TARGET aurelo_settings)
  include(ExternalProject)
  ExternalProject_Add(aurelo_fuzz
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz
    BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/fuzz
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${AURELO_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DAURELO_SOURCE=${CMAKE_CURRENT_SOURCE_DIR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(AURELO_FUZZ_SECONDS 60 CACHE STRING "Length of each fuzz run in ctest, seconds")
  foreach(target profile_file picture_loader)
    string(REGEX REPLACE "_.*" "" kind ${target})
    add_test(NAME fuzz_${target}
      COMMAND ${AURELO_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/run_fuzz.py
              ${kind} ${CMAKE_CURRENT_BINARY_DIR}/fuzz/fuzz_${target} ${AURELO_FUZZ_SECONDS})
    set_tests_properties(fuzz_${target} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endforeach()
endif()

if(TARGET aurelo)
  # The real program on a throw-away desktop (Xvfb, openbox, PulseAudio), one
  # desktop per file. They take the one desktop lock: sound and timing suffer
  # when two run side by side on a small machine.
  foreach(scenario start_close edited_settings dialogs instance_titlebar missing_services)
    add_test(NAME e2e_${scenario}
      COMMAND ${AURELO_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/e2e_${scenario}.py
              $<TARGET_FILE:aurelo>)
    set_tests_properties(e2e_${scenario} PROPERTIES TIMEOUT 240 LABELS e2e
      RESOURCE_LOCK aurelo_desktop)
  endforeach()
endif()
