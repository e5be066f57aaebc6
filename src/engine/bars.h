#pragma once
// The bar field: 24 bars, their colours and geometry, the per-tick dynamics
// and the note tries.
#include <cstdint>
#include <string>

// 0x00BBGGRR, red in the low byte; signed as the toolkit's colour type is.
using TColor = std::int32_t;

class TMidiPort;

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

// The tick state, and the colours the bars are drawn in.
struct TFieldPrm {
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
    TColor LeftUpperColor;
    TColor LeftLowerColor;
    TColor RightUpperColor;
    TColor RightLowerColor;
    TColor ActiveColor;
};

extern const std::int32_t ScaleGrid[25];

// The 24 bar records with the tick state and the note table. Notes go to the
// port given to a step; without one (nullptr) nothing sounds.
struct BarField {
    Bar Bars[24]{};
    TFieldPrm field_prm{};
    std::int32_t NoteTable[4][12]{};
    // Semitones every started note is moved by (-12..12); 0 plays the note
    // rule's notes unchanged.
    std::int32_t Transpose = 0;

    // Creation: tags, colours, initial levels and channels, NoteTable, TickCount = 0.
    void CreateBars();
    void FillNoteTable();
    void RecolorBars();
    void LayoutBars(int clientWidth, int clientHeight);
    void PlaceBar(int index, int clientWidth);

    // One tick of the dynamics; clientWidth is the main window's client width for PlaceBar.
    void StepBars(double x, double y, int clientWidth, TMidiPort* port);
    int FindSoundingSlot(int bar, const TMidiPort* port) const;
    void TryColumn(int first, int last, TMidiPort* port);

private:
    void RecolorColumn(int first, TColor lower, TColor upper);
};
