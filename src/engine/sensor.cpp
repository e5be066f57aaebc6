/*
 * Clamps integer readings to a range, runs them through ring-buffer moving averages and scales the
 * result around the range's centre. SetRange fixes the scale; a filter takes part in Sample only
 * after InitFilter has armed it.
 */
#include "engine/sensor.h"

#include <cstring>

namespace {
// 32-bit wrap-around arithmetic done on unsigned values, so it is defined behaviour.
std::int32_t WrapSub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
} // namespace

Sensor::Sensor()
    : Count(0)
    , Min(0)
    , Max(0)
    , Centre(0)
    , Span(0)
    , Raw(0.0)
{
    std::memset(Filters, 0, sizeof Filters);
    for (SensorFilter& f : Filters) {
        f.Window = 2;
        f.Armed = 0;
    }
    SetRange(0, 100);
}

void Sensor::SetRange(int min, int max)
{
    Min = min;
    Max = max;
    const std::int32_t diff = WrapSub(max, min);
    // abs() of the most negative value is undefined for signed types; negate unsigned.
    const std::uint32_t magnitude = diff < 0 ? 0u - static_cast<std::uint32_t>(diff) : static_cast<std::uint32_t>(diff);
    // Counts both ends: 0 to 100 gives Span 101 and Centre 50. The full 32-bit range wraps to 0,
    // which Sample and Value test before dividing.
    Span = magnitude + 1u;
    Centre = static_cast<std::int32_t>(Span / 2u + static_cast<std::uint32_t>(Min));
}

void Sensor::InitFilter(int index, unsigned window)
{
    if (index < 0 || index > 3)
        return;
    SensorFilter& f = Filters[index];
    f.Window = window;
    f.Head = 0;
    // Tail runs window - 1 slots ahead of Head, so each reading is subtracted again after window
    // further samples. The ring limits window to 1 through 256.
    f.Tail = static_cast<std::int32_t>(window - 1u);
    f.Sum = 0;
    f.Average = 0.0;
    std::memset(f.Ring, 0, sizeof f.Ring);
    f.Armed = 1;
}

void Sensor::Sample(std::int32_t value)
{
    std::int32_t v = value;
    if (v < Min)
        v = Min;
    if (v > Max)
        v = Max;
    for (SensorFilter& f : Filters) {
        if (f.Armed != 1)
            continue;
        // The oldest reading leaves before the new one is stored, because with a window of 256
        // both use the same slot. The ring starts zeroed, so with window 2 a steady 80 averages
        // 40, then 80.
        f.Sum = f.Sum + static_cast<std::uint32_t>(v) -
            static_cast<std::uint32_t>(f.Ring[static_cast<std::uint32_t>(f.Head) % 256u]);
        f.Average = static_cast<double>(f.Sum) / static_cast<double>(f.Window);
        f.Head = static_cast<std::int32_t>((static_cast<std::uint32_t>(f.Head) + 1u) % 256u);
        f.Tail = static_cast<std::int32_t>((static_cast<std::uint32_t>(f.Tail) + 1u) % 256u);
        f.Ring[f.Tail] = v;
    }
    if (Span > 0)
        Raw = static_cast<double>(WrapSub(v, Centre)) * 2.0 / static_cast<double>(Span);
    Count = WrapSub(Count, -1);
}

double Sensor::Value(int index) const
{
    if (Span == 0)
        return 0.0;
    // With range 0 to 100, an average of 100 gives 100 / 101, about 0.99. The index is not checked
    // and must be 0 to 3.
    return (Filters[index].Average - static_cast<double>(Centre)) * 2.0 / static_cast<double>(Span);
}
