# The settings file, the 24-bit bitmap and the picture loader.
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
find_package(JPEG REQUIRED)

add_library(aurelo_settings STATIC
  src/app/settings.h src/app/settings.cpp
  src/app/profile_file.h src/app/profile_file.cpp
  src/appearance/bitmap.h src/appearance/bitmap.cpp
  src/appearance/picture_loader.h src/appearance/picture_loader.cpp
)
target_link_libraries(aurelo_settings PUBLIC aurelo_engine Qt6::Core Qt6::Gui PRIVATE JPEG::JPEG)

if(BUILD_TESTING)
  include(GoogleTest)
  foreach(name profile_file settings picture_loader)
    add_executable(test_${name} tests/test_${name}.cpp)
    target_link_libraries(test_${name} PRIVATE aurelo_settings aurelo_engine GTest::gtest_main)
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60)
  endforeach()
endif()

add_executable(bench_picture_loader bench/bench_picture_loader.cpp)
target_link_libraries(bench_picture_loader PRIVATE aurelo_settings aurelo_engine Qt6::Gui benchmark::benchmark)
