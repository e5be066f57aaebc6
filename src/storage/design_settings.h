#pragma once
// How the main window is drawn besides its bars: the background colour, the
// picture over it, and whether a maximised window hides its title bar. The
// bars' own colours are kept with the bars (engine/bars.h).
#include "engine/bars.h"
#include "storage/bitmap.h"

#include <memory>
#include <string>

struct DesignSettings {
    TColor BackgroundColor = 0;
    bool HideTitlebar = false;
    // Made afresh by each load of the design settings; the picture is decoded into it.
    std::unique_ptr<Bitmap> BgBitmap;
    std::string BgImage; // 8-bit text (UTF-8 here)
    bool EnableBgImage = false;
    bool StretchBgImage = false;
};
