# The windows: the main form (this file), the program's start, help and resources
# (app_start.cmake), the dialogs (dialogs.cmake) all go into aurelo_ui.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_library(aurelo_ui STATIC
  src/app/main_form.h src/app/main_form.cpp src/app/main_form.ui
)
set_target_properties(aurelo_ui PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
target_link_libraries(aurelo_ui PUBLIC aurelo_settings aurelo_devices aurelo_engine Qt6::Widgets)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/app_start.cmake)
  include(cmake/app_start.cmake)
endif()

if(BUILD_TESTING)
  include(GoogleTest)
  add_executable(test_main_form tests/test_main_form.cpp)
  set_target_properties(test_main_form PROPERTIES AUTOMOC ON)
  target_link_libraries(test_main_form PRIVATE aurelo_ui GTest::gtest GTest::gmock Qt6::Test)
  gtest_discover_tests(test_main_form
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endif()

# The whole tick with its repaint, over a large stretched background.
add_executable(bench_main_form bench/bench_main_form.cpp)
set_target_properties(bench_main_form PROPERTIES AUTOMOC ON)
target_link_libraries(bench_main_form PRIVATE aurelo_ui benchmark::benchmark Qt6::Test)
