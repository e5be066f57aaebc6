# The sound and design dialogs and the about box, compiled into the windows library.
if(TARGET aurelo_ui)
  target_sources(aurelo_ui PRIVATE
    src/midi/sound_dlg.h src/midi/sound_dlg.cpp
    src/appearance/design_dlg.h src/appearance/design_dlg.cpp
    src/appearance/about_box.h src/appearance/about_box.cpp
  )
endif()
