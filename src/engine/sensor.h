#pragma once
// Smooths one integer variable (a pointer coordinate) through up to four
// moving-average filters and maps an average to about -1..+1.
#include <cstdint>

struct SensorFilter {
    std::int32_t Armed;
    std::int32_t Ring[256];
    std::int32_t Head;
    std::int32_t Tail;
    std::uint32_t Window;
    std::uint32_t Sum;
    double Average;
};

class Sensor {
public:
    Sensor();

    std::int32_t Count;
    std::int32_t Min;
    std::int32_t Max;
    std::int32_t Centre;
    std::uint32_t Span;
    double Raw;
    SensorFilter Filters[4];

    void SetRange(int min, int max);
    void InitFilter(int index, unsigned window);
    // Takes one reading of the variable.
    void Sample(std::int32_t value);
    double Value(int index) const;
};
