#include "devices/system_midi.h"

#include "devices/alsa_ports.h"
#include "devices/library_logs.h"
#include "devices/system_midi_output.h"
#include "engine/midi_messages.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

const char* const kBuiltinSynthName = "内蔵シンセサイザー";

std::string CutDeviceName(const std::string& name, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A byte 10xxxxxx continues the character before it.
        if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
            continue;
        if (chars == maxChars)
            return name.substr(0, i);
        ++chars;
    }
    return name;
}

std::unique_ptr<MidiOutput> CreateSystemMidiOutput() { return std::make_unique<SystemMidiOutput>(); }

SystemMidiOutput::SystemMidiOutput(const SystemMidiOptions& options)
    : options_(options)
{
    SilenceLibraryLogs();
    names_.push_back(kBuiltinSynthName);
    if (options_.alsa) {
        alsa_ = std::make_unique<AlsaPorts>();
        for (const std::string& n : alsa_->Names())
            names_.push_back(CutDeviceName(n));
    }
}

SystemMidiOutput::~SystemMidiOutput()
{
    for (auto& d : open_)
        if (d->synth)
            CloseInBackground(std::move(d->synth));
    // A normal end lets go in a few milliseconds; a server that does not
    // answer is left to the threads, which the process's end takes along.
    WaitClosed(250);
}

void SystemMidiOutput::CloseInBackground(std::unique_ptr<BuiltinSynth> synth)
{
    std::shared_ptr<Closing> closing = closing_;
    {
        std::lock_guard<std::mutex> lock(closing->mutex);
        ++closing->running;
    }
    auto end = [closing](std::unique_ptr<BuiltinSynth> s) {
        s.reset();
        std::lock_guard<std::mutex> lock(closing->mutex);
        --closing->running;
        closing->done.notify_all();
    };
    try {
        std::thread(end, std::move(synth)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the synth went with the failed start.
        std::lock_guard<std::mutex> lock(closing->mutex);
        --closing->running;
        closing->done.notify_all();
    }
}

bool SystemMidiOutput::WaitClosed(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(closing_->mutex);
    return closing_->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return closing_->running == 0; });
}

int SystemMidiOutput::GetNumDevs() { return static_cast<int>(names_.size()); }

unsigned SystemMidiOutput::GetDevName(int index, std::string& name)
{
    if (index < 0 || index >= GetNumDevs())
        return MMSYSERR_BADDEVICEID;
    name = names_[static_cast<std::size_t>(index)];
    return MMSYSERR_NOERROR;
}

unsigned SystemMidiOutput::Open(MidiOutHandle& handle, int deviceId)
{
    handle = 0;
    // -1 is the old system's mapper, which chose the default device: ours is the synth.
    if (deviceId == -1)
        deviceId = 0;
    if (deviceId < 0 || deviceId >= GetNumDevs())
        return MMSYSERR_BADDEVICEID;

    auto device = std::make_unique<OpenDevice>();
    device->index = deviceId;
    if (deviceId == 0) {
        // Tried in order until one loads; with none, it opens silent.
        std::vector<std::string> candidates =
            options_.synth.soundFonts.empty() ? BuiltinSynth::DefaultSoundFonts() : options_.synth.soundFonts;
        if (!preferred_.empty())
            candidates.insert(candidates.begin(), preferred_);
        device->synth = std::make_unique<BuiltinSynth>(std::move(candidates), options_.synth);
    } else {
        device->port = alsa_->Open(static_cast<std::size_t>(deviceId - 1));
        if (!device->port)
            return MMSYSERR_ERROR;
    }
    handle = reinterpret_cast<MidiOutHandle>(device.get());
    open_.push_back(std::move(device));
    return MMSYSERR_NOERROR;
}

SystemMidiOutput::OpenDevice* SystemMidiOutput::Find(MidiOutHandle handle)
{
    if (handle == 0)
        return nullptr;
    for (const auto& d : open_)
        if (reinterpret_cast<MidiOutHandle>(d.get()) == handle)
            return d.get();
    return nullptr;
}

unsigned SystemMidiOutput::ShortMsg(MidiOutHandle handle, std::uint32_t word)
{
    OpenDevice* device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    const std::uint8_t status = word & 0xFF;
    if (status < kNoteOff || status >= kSystemMessage)
        return MMSYSERR_ERROR;
    // A data byte with its high bit set would be read as a status byte by any
    // receiver; such values come only from hand-edited settings.
    const std::uint8_t bytes[3] = {status, static_cast<std::uint8_t>((word >> 8) & 0x7F),
                                   static_cast<std::uint8_t>((word >> 16) & 0x7F)};
    if (device->synth) {
        device->synth->Send(bytes[0], bytes[1], bytes[2]);
        return MMSYSERR_NOERROR;
    }
    // Program change and channel pressure carry one data byte, the rest two.
    const std::size_t size = (status & 0xF0) == kProgramChange || (status & 0xF0) == kChannelPressure ? 2 : 3;
    return device->port->Send(bytes, size) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

unsigned SystemMidiOutput::Close(MidiOutHandle handle)
{
    auto it = std::find_if(open_.begin(), open_.end(),
                           [handle](const auto& d) { return reinterpret_cast<MidiOutHandle>(d.get()) == handle; });
    if (handle == 0 || it == open_.end())
        return MMSYSERR_INVALHANDLE;
    if ((*it)->synth)
        CloseInBackground(std::move((*it)->synth));
    open_.erase(it);
    return MMSYSERR_NOERROR;
}

BuiltinSynth* SystemMidiOutput::SynthOf(MidiOutHandle handle)
{
    OpenDevice* device = Find(handle);
    return device ? device->synth.get() : nullptr;
}

void SystemMidiOutput::SetLatency(int latency)
{
    options_.synth.latency = latency;
    if (BuiltinSynth* synth = OpenSynth())
        synth->SetLatency(latency);
}

BuiltinSynth* SystemMidiOutput::OpenSynth()
{
    for (const auto& d : open_)
        if (d->synth)
            return d->synth.get();
    return nullptr;
}

SynthStatus SystemMidiOutput::Status()
{
    SynthStatus status;
    BuiltinSynth* synth = OpenSynth();
    if (!synth)
        return status;
    status.soundFont = synth->SoundFont();
    status.problem = synth->Problem();
    if (!synth->Loaded()) {
        status.state = SynthState::Loading;
    } else if (!synth->Ready()) {
        status.state = SynthState::NoSoundFont;
        if (!status.problem)
            status.problem.code = ErrorCode::NoSoundFont;
    } else if (options_.synth.audio && synth->AudioDriverName().empty()) {
        // Never reached, or lost: it keeps trying.
        status.state = SynthState::NoSoundServer;
        status.problem = Error{ErrorCode::NoSoundServer, {}, 0, {}};
    } else {
        status.state = SynthState::Playing;
    }
    return status;
}

std::string SystemMidiOutput::CurrentSoundFont()
{
    BuiltinSynth* synth = OpenSynth();
    return synth ? synth->SoundFont() : std::string();
}

void SystemMidiOutput::SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done)
{
    if (!done)
        done = [](const Error&) {};
    BuiltinSynth* synth = OpenSynth();
    if (!synth) {
        // Another device plays now: the choice waits for the synthesizer, as
        // long as it looks like a SoundFont (only a regular file is opened).
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            done(Error{ErrorCode::FileNotFound, path, 0, {}});
        } else if (!std::filesystem::is_regular_file(path, ec) || !fluid_is_soundfont(path.c_str())) {
            done(Error{ErrorCode::NotASoundFont, path, 0, {}});
        } else {
            preferred_ = path;
            done(Error{});
        }
        return;
    }
    synth->SwitchSoundFont(path, std::move(done));
}
