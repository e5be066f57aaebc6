#include "capture/audio_export.h"

#include "capture/files.h"
#include "capture/midi_file.h"
#include "devices/fluid_dispatch.h"
#include "devices/output_limiter.h"
#include "engine/error.h"
#include "engine/midi_messages.h"
#include "fileio/regular_file.h"

#include <fluidsynth.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {

// FluidSynth applies events only between its 64-frame blocks.
constexpr int kBlock = 64;
// Half the step of 16-bit samples: what rounds to digital silence.
constexpr float kSilence = 1.0f / 65536;

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};
struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};

int SndFormat(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case ExportFormat::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case ExportFormat::Ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case ExportFormat::Midi:
        break;
    }
    return 0;
}

// The encoders' own words for a failed write can be as vague as "Unspecified
// internal error"; the system's reason, when there is one, says what to do.
Error WriteFailed(const std::string& path, const char* library)
{
    const int err = errno;
    if (err == ENOSPC || err == EFBIG || err == EDQUOT || err == EIO || err == EROFS)
        return Error{ErrorCode::FileNotWritable, path, err, {}};
    return Error{ErrorCode::EncoderFailed, path, 0, library ? library : "write error"};
}

// libsndfile's text for the error of snd (null: of the last open), or null
// where it has none: for a number outside its table (its encoders pass on
// -1 from a failed write) it prints a line on standard output instead.
const char* LibraryText(SNDFILE* snd) { return sf_error(snd) > 0 ? sf_strerror(snd) : nullptr; }

const char* LibraryText(int errnum) { return errnum > 0 ? sf_error_number(errnum) : nullptr; }

} // namespace

std::optional<ExportFormat> FormatOfPath(const std::string& path)
{
    const std::string ext = Lower(std::filesystem::path(path).extension().string());
    if (ext == ".mid" || ext == ".midi")
        return ExportFormat::Midi;
    if (ext == ".wav")
        return ExportFormat::Wav;
    if (ext == ".flac")
        return ExportFormat::Flac;
    if (ext == ".ogg")
        return ExportFormat::Ogg;
    return std::nullopt;
}

const char* ExtensionOf(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Midi:
        return ".mid";
    case ExportFormat::Wav:
        return ".wav";
    case ExportFormat::Flac:
        return ".flac";
    case ExportFormat::Ogg:
        return ".ogg";
    }
    return "";
}

ExportFormat ResolveExport(std::string& path, ExportFormat chosen)
{
    // An unknown extension counts as none: "take.v2" with Flac chosen becomes "take.v2.flac",
    // while "take.WAV" stays as typed and gives Wav whatever was chosen.
    if (const auto typed = FormatOfPath(path))
        return *typed;
    path += ExtensionOf(chosen);
    return chosen;
}

std::int64_t FrameOf(TakeTime time, int sampleRate)
{
    // Adding half the divisor before the integer division does the rounding: at 48000 Hz, 10
    // microseconds give 980000 / 1000000 = 0 and 11 give 1028000 / 1000000 = 1.
    return (time * sampleRate + kMicrosPerSecond / 2) / kMicrosPerSecond;
}

ExportResult ExportTake(const Take& take, const std::string& path, ExportFormat format, const ExportOptions& options)
{
    if (format == ExportFormat::Midi) {
        WriteMidiFile(take, path);
        return ExportResult::Done;
    }
    const SynthSound& rs = options.synth;
    const int sampleRate = static_cast<int>(rs.sampleRate);

    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings(new_fluid_settings());
    if (!settings)
        throw ErrorException(Error{ErrorCode::SynthNotStarted, path, 0, {}});
    ApplySynthSound(settings.get(), rs);
    // One thread: the render is one job beside a playing instrument.
    fluid_settings_setint(settings.get(), "synth.cpu-cores", 1);
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth(new_fluid_synth(settings.get()));
    if (!synth)
        throw ErrorException(Error{ErrorCode::SynthNotStarted, path, 0, {}});
    if (options.soundFont.empty())
        throw ErrorException(Error{ErrorCode::NoSoundFont, path, 0, {}});
    {
        // FluidSynth would wait on a pipe and read a device forever: only a
        // regular file can be a SoundFont.
        struct stat st { };
        Error why;
        const int fd = fileio::OpenRegular(options.soundFont, st, &why);
        if (fd < 0)
            throw ErrorException(why.code == ErrorCode::NotARegularFile
                                     ? Error{ErrorCode::NotASoundFont, options.soundFont, 0, {}}
                                     : why);
        ::close(fd);
    }
    if (fluid_synth_sfload(synth.get(), options.soundFont.c_str(), 1) == FLUID_FAILED)
        throw ErrorException(Error{ErrorCode::SoundFontLoadFailed, options.soundFont, 0, {}});

    TempFile file(path);
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SndFormat(format);
    SNDFILE* snd = sf_open_fd(file.Fd(), SFM_WRITE, &info, SF_FALSE);
    if (!snd)
        throw ErrorException(WriteFailed(path, LibraryText(nullptr)));
    sf_command(snd, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    auto closeSnd = [&] {
        if (snd) {
            sf_close(snd);
            snd = nullptr;
        }
    };

    const std::int64_t lengthFrames = FrameOf(take.length, sampleRate);
    const std::int64_t capFrames = lengthFrames + FrameOf(options.maxTail, sampleRate);
    constexpr int kChunkBlocks = 64;
    std::vector<float> buffer(static_cast<std::size_t>(kChunkBlocks * kBlock * 2));
    std::size_t next = 0;
    std::int64_t frame = 0;
    bool quietBlock = false;
    std::int64_t lastReport = -1;
    OutputLimiter limiter(OutputLimiter::Config{rs.sampleRate}); // output limiter: as the live synth
    for (;;) {
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
            closeSnd();
            return ExportResult::Cancelled; // the temporary file goes with `file`
        }
        int blocks = 0;
        bool finished = false;
        for (; blocks < kChunkBlocks; ++blocks) {
            // Every event goes in before the block holding its frame, so a note
            // on the 100 ms grid (a whole number of blocks at 48 kHz) starts on
            // its exact frame and any other within one block.
            const std::int64_t blockEnd = frame + kBlock;
            while (next < take.events.size() && FrameOf(take.events[next].time, sampleRate) < blockEnd)
                SendToFluid(synth.get(), take.events[next++].word);
            // The end: every event in, the take's length reached, no voice left,
            // and the reverb and chorus faded below the 16-bit floor (the
            // previous block), so the file does not end on a cut-off tail.
            if (next == take.events.size() && frame >= lengthFrames &&
                fluid_synth_get_active_voice_count(synth.get()) == 0 && quietBlock) {
                finished = true;
                break;
            }
            if (frame >= capFrames) {
                finished = true;
                break;
            }
            float* out = buffer.data() + static_cast<std::size_t>(blocks * kBlock * 2);
            fluid_synth_write_float(synth.get(), kBlock, out, 0, 2, out, 1, 2);
            frame += kBlock;
            quietBlock = true;
            for (int i = 0; i < kBlock * 2 && quietBlock; ++i)
                quietBlock = std::fabs(out[i]) < kSilence;
        }
        limiter.ProcessInterleaved(buffer.data(), blocks * kBlock); // output limiter
        if (blocks > 0) {
            const sf_count_t want = static_cast<sf_count_t>(blocks) * kBlock;
            errno = 0;
            if (sf_writef_float(snd, buffer.data(), want) != want) {
                const Error failed = WriteFailed(path, LibraryText(snd));
                closeSnd();
                throw ErrorException(failed);
            }
        }
        if (options.progress && (finished || frame - lastReport >= sampleRate / 10)) {
            lastReport = frame;
            options.progress(
                finished ? 1.0 : std::min(0.99, double(frame) / double(std::max<std::int64_t>(1, lengthFrames))));
        }
        if (finished)
            break;
    }
    // Encoders hold their last pages until the close; its errors count.
    errno = 0;
    sf_write_sync(snd);
    const int closeError = sf_close(snd);
    snd = nullptr;
    if (closeError != 0)
        throw ErrorException(WriteFailed(path, LibraryText(closeError)));
    file.Commit();
    return ExportResult::Done;
}

} // namespace capture
