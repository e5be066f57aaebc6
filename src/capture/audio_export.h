#pragma once
// Saving a take as MIDI, WAV, FLAC or Ogg Vorbis. Audio is rendered offline by
// a FluidSynth of its own with the live synthesizer's settings, faster than
// real time, on the caller's thread; the live synthesizer is never touched.
#include "capture/take.h"
#include "devices/synth_sound.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace capture {

enum class ExportFormat { Midi, Wav, Flac, Ogg };

// The format a path's extension names (.mid .midi .wav .flac .ogg, any case).
std::optional<ExportFormat> FormatOfPath(const std::string& path);
const char* ExtensionOf(ExportFormat format);
// A typed extension decides; without one the chosen format does, and its
// extension is added to the path.
ExportFormat ResolveExport(std::string& path, ExportFormat chosen);

struct ExportOptions {
    std::string soundFont;
    // The live synthesizer's sound, so the render sounds as the take sounded.
    SynthSound synth;
    // Called now and then with the share done, 0 .. 1.
    std::function<void(double)> progress;
    // Set from any thread to stop; the partial file is removed.
    const std::atomic<bool>* cancel = nullptr;
    // How long after the take's end the release may ring at most.
    TakeTime maxTail = 30 * kMicrosPerSecond;
};

enum class ExportResult { Done, Cancelled };

// Writes the take to path in the format given (see ResolveExport). The file
// appears whole or not at all; a symbolic link is written through and a file
// that may not be written is refused. Throws ErrorException on failure.
ExportResult ExportTake(const Take& take, const std::string& path, ExportFormat format, const ExportOptions& options);

// The sample frame of a take time, rounded to the nearest frame.
std::int64_t FrameOf(TakeTime time, int sampleRate);

} // namespace capture
