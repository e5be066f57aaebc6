# The sound and design dialogs and the about box, compiled into the windows library.
if(TARGET aurelo_ui)
  target_sources(aurelo_ui PRIVATE
    src/midi/sound_dlg.h src/midi/sound_dlg.cpp src/midi/sound_dlg.ui
    src/appearance/design_dlg.h src/appearance/design_dlg.cpp src/appearance/design_dlg.ui
    src/appearance/about_box.h src/appearance/about_box.cpp src/appearance/about_box.ui
    src/appearance/version_text.h src/appearance/version_text.cpp
  )
  # The about box shows the product version the project is built as.
  set_source_files_properties(src/appearance/version_text.cpp PROPERTIES
    COMPILE_DEFINITIONS "AURELO_PRODUCT_VERSION=\"${PROJECT_VERSION}\"")

  if(BUILD_TESTING)
    include(GoogleTest)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    add_executable(test_dialogs tests/test_dialogs.cpp)
    target_link_libraries(test_dialogs PRIVATE aurelo_ui Qt6::Test GTest::gmock GTest::gtest)
    gtest_discover_tests(test_dialogs
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      DISCOVERY_TIMEOUT 60)
  endif()
endif()
