#pragma once
// The bar field: 24 bars, their colours and geometry, the shared settings record,
// the per-tick dynamics and the note tries.
#include <cstdint>
#include <string>

// 0x00BBGGRR, red in the low byte; signed as the toolkit's colour type is.
using TColor = std::int32_t;

class Bitmap; // the program's 24-bit picture (storage/bitmap.h)

// What the main window mirrors into a bar's child widget after each tick.
struct BarShape {
    int Left;
    int Top;
    int Width;
    int Height;
    TColor FillColor;
    TColor OutlineColor;
    int Tag;
};

struct Bar {
    BarShape Shape;
    TColor GradientColor;
    std::int32_t Channel;
    std::int32_t Slot;
    std::int32_t Sounding;
    double Level;
    double Excess;
    double Threshold;
    std::int32_t CentreX;
    std::int32_t RowY;
};

struct TFieldPrm {
    std::int32_t Stereo;
    std::int32_t Volume;
    std::int32_t SplitView;
    double Gate;
    double Damping;
    double AvgVelocity;
    double LeftVelocitySum;
    double RightVelocitySum;
    double ExcessSum;
    std::int32_t QuantX;
    std::int32_t QuantY;
    std::int32_t Zone;
    // Wraps modulo 2^32; kept unsigned so the wrap is defined behaviour.
    std::uint32_t TickCount;
    TColor BackgroundColor;
    TColor LeftUpperColor;
    TColor LeftLowerColor;
    TColor RightUpperColor;
    TColor RightLowerColor;
    TColor ActiveColor;
    bool HideTitlebar;
    Bitmap* BgBitmap;
    std::string BgImage; // 8-bit text (UTF-8 here)
    bool EnableBgImage;
    bool StretchBgImage;
};

extern Bar Bars[24];
extern TFieldPrm field_prm;
extern std::int32_t NoteTable[4][12];
extern const std::int32_t ScaleGrid[25];

// Creation: tags, colours, initial levels and channels, NoteTable, TickCount = 0.
void CreateBars();
void FillNoteTable();
void RecolorBars();
void LayoutBars(int clientWidth, int clientHeight);
void PlaceBar(int index, int clientWidth);

// One tick of the dynamics; clientWidth is the main window's client width for PlaceBar.
void StepBars(double x, double y, int clientWidth);
int FindSoundingSlot(int bar);
void TryColumn(int first, int last);
