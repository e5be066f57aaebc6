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
