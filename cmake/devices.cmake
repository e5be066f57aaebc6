# The real MIDI devices: the built-in FluidSynth synthesizer and ALSA sequencer ports.
# pkg-config rather than FluidSynth's CMake package: Debian's one insists on the
# fluidsynth command-line player being installed too.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)
pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
find_package(Threads REQUIRED)

add_library(aurelo_devices STATIC
  src/midi/system_midi.h src/midi/system_midi.cpp src/midi/system_midi_output.h
  src/midi/builtin_synth.h src/midi/builtin_synth.cpp
  src/midi/alsa_ports.h src/midi/alsa_ports.cpp
)
target_link_libraries(aurelo_devices
  PUBLIC aurelo_engine
  PRIVATE PkgConfig::FLUIDSYNTH PkgConfig::RTMIDI PkgConfig::ALSA PkgConfig::SDL2 Threads::Threads)

if(BUILD_TESTING)
  add_executable(test_devices tests/test_devices.cpp)
  target_link_libraries(test_devices PRIVATE aurelo_devices Threads::Threads GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(test_devices DISCOVERY_TIMEOUT 30 PROPERTIES LABELS devices TIMEOUT 120)
endif()

# Measurements: note-on to sound, start-up time and memory, CPU while playing.
add_executable(bench_synth bench/synth_bench.cpp)
target_link_libraries(bench_synth PRIVATE aurelo_devices Threads::Threads)
