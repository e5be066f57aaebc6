#include "devices/output_latency.h"

OutputLatency OutputLatencyOf(int stored)
{
    switch (stored) {
    case 0:
        return OutputLatency::Low;
    case 1:
        return OutputLatency::Normal;
    case 2:
        return OutputLatency::PowerSaving;
    default:
        return kDefaultOutputLatency;
    }
}

OutputBuffer OutputBufferFor(OutputLatency latency)
{
    // Four periods on PulseAudio: with fewer, longer ones the server keeps
    // too little of its own buffer and wakes more, not less. On PipeWire a
    // cycle of two periods (the period only places the notes' delay).
    switch (latency) {
    case OutputLatency::Low:
        return {128, 4, 256};
    case OutputLatency::Normal:
        return {192, 4, 512};
    case OutputLatency::PowerSaving:
        return {384, 4, 1024};
    }
    return {192, 4, 512};
}
