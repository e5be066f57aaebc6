#pragma once
// The user's choice between a short delay from tick to sound and a low CPU
// cost: the buffers the built-in synthesizer asks of each sound server for it.
// The notes stay on their grid at every choice; only the constant delay from
// a tick to its sound changes, and with it how often the server and the
// render thread wake.

// Tick to sound as measured (bench/whole_program/whole_program.py), on
// PipeWire and on PulseAudio.
enum class OutputLatency {
    Low = 0, // 12 and 17 ms
    Normal = 1, // 16 and 24 ms
    PowerSaving = 2 // 31 and 43 ms
};

// The stored value (0, 1 or 2) as a choice; anything else is the default.
OutputLatency OutputLatencyOf(int stored);
inline constexpr OutputLatency kDefaultOutputLatency = OutputLatency::Normal;

struct OutputBuffer {
    // Frames per period and periods a PulseAudio stream buffers.
    int period;
    int periods;
    // Frames per graph cycle a PipeWire stream asks for.
    int quantum;
};

OutputBuffer OutputBufferFor(OutputLatency latency);
