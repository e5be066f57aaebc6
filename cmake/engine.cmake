# The engine: plain C++, no Qt and no outside library.
add_library(aurelo_engine STATIC
  src/motion/sensor.cpp
  src/motion/bars.cpp
  src/midi/midi_device.cpp
  src/midi/midi_port.cpp
  src/midi/instrument_names.cpp
  src/midi/recording_output.cpp
)
target_include_directories(aurelo_engine PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)

# Engine tests: plain GoogleTest, no display and no sound needed.
include(GoogleTest)
foreach(name sensor bars midi_port)
  add_executable(test_${name} tests/test_${name}.cpp)
  target_link_libraries(test_${name} PRIVATE aurelo_engine GTest::gtest_main GTest::gmock)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 30)
endforeach()

# The golden-trace tool: the real engine driven by pointer paths, printing every
# MIDI message and every tick's levels.
add_executable(aurelo-replay tools/aurelo_replay.cpp)
target_link_libraries(aurelo-replay PRIVATE aurelo_engine)

# Each pointer path under tests/data/replay/ must reproduce its stored trace exactly.
file(GLOB aurelo_replay_paths CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/replay/*.path)
foreach(path ${aurelo_replay_paths})
  get_filename_component(trace_name ${path} NAME_WE)
  add_test(NAME replay.${trace_name}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:aurelo-replay> -DINPUT=${path}
            -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/tests/data/replay/${trace_name}.trace
            -DMODE=golden -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/replay_check.cmake)
endforeach()
# Standard input gives the same trace as a file argument.
add_test(NAME replay.stdin
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:aurelo-replay>
          -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/tests/data/replay/centre.path
          -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/tests/data/replay/centre.trace
          -DMODE=stdin -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/replay_check.cmake)
# Malformed input: a message on stderr, a non-zero exit, no crash.
file(GLOB aurelo_replay_bad CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/replay/bad/*.path)
foreach(path ${aurelo_replay_bad})
  get_filename_component(bad_name ${path} NAME_WE)
  add_test(NAME replay.bad.${bad_name}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:aurelo-replay> -DINPUT=${path}
            -DMODE=bad -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/replay_check.cmake)
endforeach()
add_test(NAME replay.bad.missing_file
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:aurelo-replay>
          -DINPUT=${CMAKE_CURRENT_BINARY_DIR}/no-such-path.path
          -DMODE=bad -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/replay_check.cmake)

# One whole tick, timed; the figures are taken by hand. A short run is part of
# the suite all the same: it fails when a tick allocates on the heap.
add_executable(bench_tick bench/bench_tick.cpp)
target_link_libraries(bench_tick PRIVATE aurelo_engine benchmark::benchmark)
add_test(NAME bench_tick.no_heap_allocation COMMAND bench_tick --benchmark_min_time=0.05)
