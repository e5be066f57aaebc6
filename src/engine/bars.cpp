/*
 * Runs 24 bars in two columns of twelve, whose levels rise, pull on their neighbours and start a
 * MIDI note on passing a threshold. Indices 0 to 11 are the left column and 12 to 23 the right,
 * each counted from the bottom row. CreateBars and LayoutBars have to run before StepBars, which
 * relies on the note table, centres and rows they fill. Each StepBars call reads the pointer and
 * the port's slots, moves the levels, tries notes, then sets excess, outlines and places. Excess
 * left by one call raises the velocity of notes started in the next.
 */
#include "engine/bars.h"

#include "engine/midi_port.h"
#include "engine/tempo.h"

#include <cmath>
#include <limits>

// Pitch set per pointer zone, bottom strip first, left to right within a strip.
const std::int32_t ScaleGrid[25] = {
    3, 2, 0, 2, 3, 2, 1, 0, 1, 2, 0, 0, 0, 0, 0, 2, 1, 0, 1, 2, 3, 2, 0, 2, 3,
};

namespace {

// Truncation toward zero that saturates instead of invoking undefined behaviour
// when a value cannot be represented (it never happens with pointer input in range).
int Trunc(double v)
{
    // NaN has to be caught first: it fails both range comparisons below and would reach the cast.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace

void BarField::RecolorColumn(int first, TColor lower, TColor upper)
{
    // The blend runs from 0/12 to 11/12, so the top bar stops short of the upper colour: a channel
    // going from 0 to 240 ends at 220.
    for (int i = 0; i < 12; ++i) {
        int c[3];
        for (int k = 0; k < 3; ++k) {
            // Arithmetic shift, remainder with the sign of the dividend.
            const int a = (lower >> (8 * k)) % 256;
            const int b = (upper >> (8 * k)) % 256;
            c[k] = a + ((b - a) * i) / 12;
        }
        Bar& bar = Bars[first + i];
        bar.GradientColor = c[0] + c[1] * 256 + c[2] * 65536;
        bar.Shape.FillColor = bar.GradientColor;
        bar.Shape.OutlineColor = bar.GradientColor;
    }
}

void BarField::FillNoteTable()
{
    for (int j = 0; j < 12; ++j) {
        // k is 1 for every third bar (j = 2, 5, 8, 11) and 0 otherwise. At j = 2 the first three
        // sets give 47, 49 and 48; at j = 0 all three give 40.
        const int k = (j % 3) / 2;
        NoteTable[0][j] = 40 + 4 * j - k;
        NoteTable[1][j] = 40 + 4 * j + k;
        NoteTable[2][j] = 40 + 4 * j;
        NoteTable[3][j] = 32 + 5 * j;
    }
}

void BarField::CreateBars()
{
    for (int i = 0; i < 24; ++i)
        Bars[i].Shape.Tag = i;
    RecolorBars();
    for (int i = 0; i < 12; ++i) {
        for (Bar* bar : {&Bars[i], &Bars[i + 12]}) {
            bar->Threshold = 127.0;
            // Starting levels run from 0 to 88, all below the threshold, so the columns begin as a
            // slope with no bar ready to play.
            bar->Level = 8.0 * i;
            bar->Excess = 0.0;
            bar->Sounding = 0;
        }
        Bars[i].Channel = 0;
        Bars[i + 12].Channel = 1;
    }
    FillNoteTable();
    field_prm.TickCount = 0;
}

void BarField::RecolorBars()
{
    RecolorColumn(0, field_prm.LeftLowerColor, field_prm.LeftUpperColor);
    RecolorColumn(12, field_prm.RightLowerColor, field_prm.RightUpperColor);
}

void BarField::LayoutBars(int clientWidth, int clientHeight)
{
    const int rowHeight = (clientHeight * 2) / 36;
    for (int i = 0; i < 12; ++i) {
        Bars[i].Shape.Height = rowHeight;
        Bars[i + 12].Shape.Height = rowHeight;
        Bars[i].CentreX = clientWidth / 4;
        Bars[i + 12].CentreX = 3 * (clientWidth / 4);
        Bars[i].RowY = (14 - i) * rowHeight;
        Bars[i + 12].RowY = (14 - i) * rowHeight;
    }
}

void BarField::PlaceBar(int index, int clientWidth)
{
    Bar& bar = Bars[index];
    // A bar exactly at its threshold is a sixth of the client width: 200 pixels in a window of
    // 1200. The test also keeps a zero threshold out of the division.
    bar.Shape.Width = bar.Threshold > 0 ? Trunc((clientWidth * bar.Level / 6) / bar.Threshold) : 0;
    bar.Shape.Left = bar.CentreX - bar.Shape.Width / 2;
    if (field_prm.SplitView == 1) {
        const int halfHeight = bar.Shape.Height / 2;
        // Group 0 is the lower six rows of either column and moves down; group 1 is the upper six
        // and moves up, which opens a gap between them.
        const int group = (index / 6) % 2;
        bar.Shape.Top = group == 0 ? bar.RowY + halfHeight : bar.RowY - halfHeight;
    } else {
        bar.Shape.Top = bar.RowY;
    }
}

int BarField::FindSoundingSlot(int bar, const TMidiPort* port) const
{
    if (port == nullptr)
        return -1;
    for (int s = 0; s < 32; ++s) {
        const NoteSlot& slot = port->Slots[s];
        if (slot.Busy == 1 && slot.BarIndex == bar)
            return s;
    }
    return -1;
}

void BarField::TryColumn(int first, int last, TMidiPort* port)
{
    double best = -99999.0;
    int b = -1;
    for (int i = first; i <= last; ++i) {
        // The strict comparison gives a tie to the lower row. Only this one bar is tried: if it
        // fails a test below, no other bar in the column takes its place.
        if (Bars[i].Level > best) {
            best = Bars[i].Level;
            b = i;
        }
    }
    if (b == -1)
        return;
    Bar& bar = Bars[b];
    if (!(best > bar.Threshold))
        return;
    if (bar.Sounding != 0)
        return;
    if (!(field_prm.AvgVelocity < field_prm.Gate))
        return;
    if (FindSoundingSlot(b, port) != -1)
        return;

    // With an average of 5 and an excess of 10 this gives 30 + 40 + 10 = 80.
    int velocity = Trunc(field_prm.AvgVelocity * 6.0 + 40.0 + bar.Excess);
    if (velocity > 127)
        velocity = 127;
    // The key moves the note after the rule; the slot keeps the note started,
    // so its note-off matches whatever the key is by then.
    const int note = tempo::Transposed(NoteTable[ScaleGrid[field_prm.Zone]][b % 12] + field_prm.QuantY * 8, Transpose);
    // Length grows with distance from the centre: damping 1 gives 4, damping 0.5 gives 16. A
    // damping of 0 divides to infinity, which Trunc turns into the largest int.
    const int length = Trunc(4.0 / (field_prm.Damping * field_prm.Damping));

    // Without a port the bar still fires and drops to half its level; the next StepBars finds no
    // slot for it and clears Sounding.
    bar.Slot = port != nullptr ? port->NoteOn(bar.Channel, note, velocity, length, b) : -1;
    bar.Sounding = 1;
    bar.Level = bar.Level * 0.5;
    bar.Excess = 0.0;
}

void BarField::StepBars(double x, double y, int clientWidth, TMidiPort* port)
{
    TFieldPrm& p = field_prm;

    // 1. Zone of the pointer in a 5 x 5 grid.
    p.QuantY = Trunc(y * 2.8);
    // Truncation toward zero makes the middle cell twice as wide as its neighbours: 0.3 and -0.3
    // both give 0, 0.5 gives 1 and 1.0 gives 2.
    p.QuantX = Trunc(x * 2.8);
    p.Zone = (p.QuantY + 2) * 5 + p.QuantX + 2;
    if (p.Zone < 0)
        p.Zone = 0;
    if (p.Zone > 24)
        p.Zone = 24;

    // 2. Distance from the centre.
    const double d = std::sqrt(x * x + y * y);
    p.Gate = d * 20.0 + 10.0;
    p.Damping = 1.0 - std::fabs(d) * 0.5;

    // 3. What sounds now; the only place where Sounding returns to 0.
    p.LeftVelocitySum = 0;
    p.RightVelocitySum = 0;
    for (int i = 0; i < 24; ++i) {
        // A null port yields -1 for every bar, so the slot reads below never touch it.
        const int s = FindSoundingSlot(i, port);
        if (s == -1) {
            Bars[i].Sounding = 0;
        } else if (i < 12) {
            p.LeftVelocitySum += port->Slots[s].Velocity;
        } else {
            p.RightVelocitySum += port->Slots[s].Velocity;
        }
    }
    p.AvgVelocity = (p.LeftVelocitySum + p.RightVelocitySum) * (1.0 / 24.0);

    // 4. Excess as it stood at the start of the tick.
    p.ExcessSum = 0;
    for (const Bar& bar : Bars)
        p.ExcessSum += bar.Excess;

    // 5. Rows, bottom to top; levels change in place.
    for (int t = 0; t < 12; ++t) {
        Bar& L = Bars[t];
        Bar& R = Bars[t + 12];

        double dL = 1.0;
        if (!(p.QuantX >= 2)) {
            if (L.Sounding == 1) {
                dL = 1 - L.Level * 0.5;
            } else {
                dL = 1 + (L.Threshold * 2 - L.Level) * 0.05;
                if (L.Level > 4.0) {
                    dL -= 3 * Bars[t + 12].Sounding;
                    // The row guards keep the diagonal neighbours inside the other column: at t =
                    // 0, index t + 11 would be the left column's own top bar, and at t = 11, t +
                    // 13 would run past the array.
                    if (t > 0)
                        dL -= Bars[t + 11].Sounding;
                    if (t < 11)
                        dL -= Bars[t + 13].Sounding;
                }
            }
        }

        double dR = 1.0;
        if (!(p.QuantX <= -2)) {
            if (R.Sounding == 1) {
                dR = 1 - R.Level * 0.5;
            } else {
                dR = 1 + (R.Threshold * 2 - R.Level) * 0.04;
                if (R.Level > 4.0) {
                    dR -= 3 * Bars[t].Sounding;
                    if (t > 0)
                        dR -= Bars[t - 1].Sounding;
                    if (t < 11)
                        dR -= Bars[t + 1].Sounding;
                }
            }
        }

        if (!(p.QuantX >= 2)) {
            // With the pointer left of centre the bar follows the row below, already updated in
            // this pass, so a change can travel up the whole column in one tick. Otherwise it
            // follows the row above, still at its old level. Both ends wrap around.
            const int n = p.QuantX < 0 ? (t == 0 ? 11 : t - 1) : (t == 11 ? 0 : t + 1);
            L.Level += (Bars[n].Level - L.Level) * p.Damping * 0.2;
        }
        if (!(p.QuantX <= -2)) {
            const int n = p.QuantX > 0 ? (t == 0 ? 23 : t + 11) : (t == 11 ? 12 : t + 13);
            R.Level += (Bars[n].Level - R.Level) * p.Damping * 0.25;
        }
        L.Level += dL * p.Damping;
        R.Level += dR * p.Damping;
    }

    // 6. Note tries on even ticks; a second round when much is waiting above threshold.
    if (p.TickCount % 2u == 0u) {
        TryColumn(0, 11, port);
        TryColumn(12, 23, port);
        // A bar that fired in the first round is now at half level, so the second round can reach
        // the next highest bar in its column.
        if (p.ExcessSum > 127.0) {
            TryColumn(0, 11, port);
            TryColumn(12, 23, port);
        }
    }

    // 7. Outlines and excess.
    for (Bar& bar : Bars) {
        bar.Excess = 0;
        if (bar.Level > bar.Threshold) {
            // Excess is computed afresh, not accumulated: a silent bar at level 140 with threshold
            // 127 carries 13 into the next tick.
            if (bar.Sounding == 0)
                bar.Excess = bar.Level - bar.Threshold;
            bar.Shape.OutlineColor = p.ActiveColor;
        } else {
            bar.Shape.OutlineColor = bar.GradientColor;
        }
    }

    // 8. Places.
    for (int i = 0; i < 24; ++i)
        PlaceBar(i, clientWidth);
}
