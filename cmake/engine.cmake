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
