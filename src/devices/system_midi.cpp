/*
 * Lists the devices that can be played to, opens them and sends them short messages. An index is a
 * place in entries_ and holds only until Refresh or Want rebuilds the list, while a handle is the
 * address of an object owned by open_ and holds until Close. Each valid message goes out through
 * the own port, if there is one, and also straight to the synth when the handle belongs to one.
 * Synths are ended on detached threads, so that closing a device does not wait for them.
 */
#include "devices/system_midi.h"

#include "devices/alsa_ports.h"
#include "devices/library_logs.h"
#include "devices/soundfont_check.h"
#include "devices/own_midi_port.h"
#include "devices/system_midi_output.h"
#include "engine/midi_word.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

const char* const kBuiltinSynthName = "aurelo:builtin-synth";
const char* const kOwnPortName = "aurelo:own-port";

std::unique_ptr<MidiOutput> CreateSystemMidiOutput() { return std::make_unique<SystemMidiOutput>(); }

SystemMidiOutput::SystemMidiOutput(const SystemMidiOptions& options)
    : options_(options)
{
    SilenceLibraryLogs();
    if (options_.ownPort)
        own_ = std::make_unique<OwnMidiPort>(OwnMidiPort::Options{options_.alsa, true});
    entries_ = ReadEntries();
}

std::vector<SystemMidiOutput::Entry> SystemMidiOutput::ReadEntries() const
{
    std::vector<Entry> entries;
    // The synth must stay first: Open turns device -1 into index 0.
    entries.push_back({Kind::Synth, kBuiltinSynthName, {}});
    // Sequencer ports are reached through our own port's client, so without that port none are
    // listed.
    AlsaSequencer* seq = own_ ? own_->Sequencer() : nullptr;
    if (seq) {
        for (SeqPort& p : seq->Destinations()) {
            std::string name = p.Name();
            entries.push_back({Kind::Sequencer, std::move(name), std::move(p)});
        }
    }
    if (own_)
        entries.push_back({Kind::Own, kOwnPortName, {}});
    // A wanted device that is absent keeps a place at the end of the list, so its name can still
    // be shown; Present is false for it and Open refuses it.
    if (!wanted_.empty() &&
        std::none_of(entries.begin(), entries.end(), [this](const Entry& e) { return e.name == wanted_; }))
        entries.push_back({Kind::Missing, wanted_, {}});
    return entries;
}

int SystemMidiOutput::ChangeFd()
{
    AlsaSequencer* seq = own_ ? own_->Sequencer() : nullptr;
    return seq ? seq->WatchFd() : -1;
}

bool SystemMidiOutput::Refresh()
{
    if (AlsaSequencer* seq = own_ ? own_->Sequencer() : nullptr) {
        seq->TakeAnnouncements();
        own_->Update();
    }
    std::vector<Entry> entries = ReadEntries();
    // The sizes are compared first, since std::equal here reads as many entries from the old list
    // as the new one has.
    const bool changed =
        entries.size() != entries_.size() ||
        !std::equal(entries.begin(), entries.end(), entries_.begin(), [](const Entry& a, const Entry& b) {
            // The address counts as well as the name: a port that went from 128:0 to 129:0 under
            // the same name is a change, because Open connects to the address stored in the entry.
            return a.kind == b.kind && a.name == b.name && a.port.client == b.port.client && a.port.port == b.port.port;
        });
    entries_ = std::move(entries);
    return changed;
}

void SystemMidiOutput::SetMidiClock(bool on, std::int64_t tickNs)
{
    if (own_)
        own_->SetClock(on, tickNs);
}

void SystemMidiOutput::Want(const std::string& name)
{
    wanted_ = name;
    // Rebuilt at once, so that a Missing entry for the former name goes and one for the new name
    // comes without waiting for Refresh.
    entries_ = ReadEntries();
}

bool SystemMidiOutput::Present(int index)
{
    return index >= 0 && index < GetNumDevs() && entries_[static_cast<std::size_t>(index)].kind != Kind::Missing;
}

SystemMidiOutput::~SystemMidiOutput()
{
    // Every synth starts ending before the wait below, which they share; it is not spent once for
    // each.
    for (auto& d : open_)
        if (d->synth)
            CloseInBackground(std::move(d->synth));
    // A normal end lets go in a few milliseconds; a server that does not
    // answer is left to the threads, which the process's end takes along.
    WaitClosed(250);
}

void SystemMidiOutput::CloseInBackground(std::unique_ptr<BuiltinSynth> synth)
{
    // The thread holds its own reference, so the mutex and counter outlive this object when
    // WaitClosed gives up first.
    std::shared_ptr<Closing> closing = closing_;
    {
        std::lock_guard<std::mutex> lock(closing->mutex);
        // Counted before the thread starts, or WaitClosed could see zero while a synth is still to
        // be ended.
        ++closing->running;
    }
    auto end = [closing](std::unique_ptr<BuiltinSynth> s) {
        // Destroyed before the lock is taken: a slow end then holds up neither the other threads
        // nor WaitClosed, and the count drops only once the synth is gone.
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
        // The thread that would have counted down never ran; without this WaitClosed would always
        // use up its timeout.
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

int SystemMidiOutput::GetNumDevs() { return static_cast<int>(entries_.size()); }

unsigned SystemMidiOutput::GetDevName(int index, std::string& name)
{
    if (index < 0 || index >= GetNumDevs())
        return MMSYSERR_BADDEVICEID;
    name = entries_[static_cast<std::size_t>(index)].name;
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
    const Entry& entry = entries_[static_cast<std::size_t>(deviceId)];
    if (entry.kind == Kind::Missing)
        return MMSYSERR_ERROR;
    if (entry.kind == Kind::Synth) {
        // Tried in order until one loads; with none, it opens silent.
        std::vector<std::string> candidates =
            options_.synth.soundFonts.empty() ? BuiltinSynth::DefaultSoundFonts() : options_.synth.soundFonts;
        // The font chosen while no synth was open is tried first, with the others left as
        // fallbacks.
        if (!preferred_.empty())
            candidates.insert(candidates.begin(), preferred_);
        device->synth = std::make_unique<BuiltinSynth>(std::move(candidates), options_.synth);
    } else if (entry.kind == Kind::Sequencer) {
        // The port plays by listening to ours.
        device->sequencer = true;
        device->port = entry.port;
        // own_ is set here, since Sequencer entries are made only from its sequencer. Connect is
        // given made, by which Close later decides whether to release the connection.
        if (!own_->Sequencer()->Connect(entry.port, device->made))
            return MMSYSERR_ERROR;
    }
    // The own port needs no opening step: its device has neither a synth nor the sequencer mark.
    // Moving the unique_ptr into open_ leaves the object where it is, so the handle stays valid.
    handle = reinterpret_cast<MidiOutHandle>(device.get());
    open_.push_back(std::move(device));
    return MMSYSERR_NOERROR;
}

SystemMidiOutput::OpenDevice* SystemMidiOutput::Find(MidiOutHandle handle)
{
    if (handle == 0)
        return nullptr;
    // The handle is only compared with addresses we own, never followed, so an unknown value gives
    // null instead of a bad access.
    for (const auto& d : open_)
        if (reinterpret_cast<MidiOutHandle>(d.get()) == handle)
            return d.get();
    return nullptr;
}

void SystemMidiOutput::FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs)
{
    // The port gets its copy first, because the move below empties tickNs.
    if (own_)
        own_->FollowTempo(tickNs);
    options_.synth.tickNs = std::move(tickNs);
}

unsigned SystemMidiOutput::ShortMsg(MidiOutHandle handle, std::uint32_t word)
{
    OpenDevice* device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    const std::uint8_t status = midi::StatusByte(word);
    // Only channel messages pass, 0x80 to 0xEF. The low four bits are the channel: 0xC3 masks to
    // 0xC0 below, a program change, and is sent as two bytes.
    if (status < kNoteOff || status >= kSystemMessage)
        return MMSYSERR_ERROR;
    // A data byte with its high bit set would be read as a status byte by any
    // receiver; such values come only from hand-edited settings.
    const std::uint8_t bytes[3] = {status, std::uint8_t(midi::Data1(word)), std::uint8_t(midi::Data2(word))};
    // Program change and channel pressure carry one data byte, the rest two.
    const std::size_t size = (status & 0xF0) == kProgramChange || (status & 0xF0) == kChannelPressure ? 2 : 3;
    // Our own port hears everything; a sequencer port is one of its listeners.
    const bool sent = own_ ? own_->Send(bytes, size) : true;
    if (device->synth) {
        device->synth->Send(bytes[0], bytes[1], bytes[2]);
        return MMSYSERR_NOERROR;
    }
    // A failed send is an error only for a sequencer port, which hears nothing but what our port
    // sends.
    return !device->sequencer || sent ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

unsigned SystemMidiOutput::Close(MidiOutHandle handle)
{
    auto it = std::find_if(open_.begin(), open_.end(),
                           [handle](const auto& d) { return reinterpret_cast<MidiOutHandle>(d.get()) == handle; });
    if (handle == 0 || it == open_.end())
        return MMSYSERR_INVALHANDLE;
    // Moved out before the entry is erased; otherwise the erase would end the synth on this thread
    // and wait for it.
    if ((*it)->synth)
        CloseInBackground(std::move((*it)->synth));
    // A subscription made by hand stays.
    if ((*it)->sequencer && (*it)->made)
        own_->Release((*it)->port);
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
    // Kept for synths opened later; one already open is told directly.
    options_.synth.latency = latency;
    if (BuiltinSynth* synth = OpenSynth())
        synth->SetLatency(latency);
}

BuiltinSynth* SystemMidiOutput::OpenSynth()
{
    // With several synths open, the one opened first answers for status, latency and font
    // switches.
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
    // Asked before Ready: until the first load has ended, a synth that is not ready is merely
    // loading, not without a font.
    if (!synth->Loaded()) {
        status.state = SynthState::Loading;
    } else if (!synth->Ready()) {
        status.state = SynthState::NoSoundFont;
        // A problem the synth itself reported says more, so it is kept.
        if (!status.problem)
            status.problem.code = ErrorCode::NoSoundFont;
    } else if (options_.synth.audio && synth->AudioDriverName().empty()) {
        // Never reached, or lost: it keeps trying.
        status.state = SynthState::NoSoundServer;
        // Replaces any problem the synth reported. With audio switched off this branch is not
        // reached, and a ready synth counts as playing.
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
    // done is called without a check below, and calling an empty std::function throws.
    if (!done)
        done = [](const Error&) {};
    BuiltinSynth* synth = OpenSynth();
    if (!synth) {
        // Another device plays now: the choice waits for the synthesizer, as
        // long as it looks like a SoundFont.
        const Error why = CheckSoundFont(path);
        // A file that fails the check leaves the earlier choice in place. Either way done runs
        // before this returns, on the caller's thread.
        if (!why)
            preferred_ = path;
        done(why);
        return;
    }
    synth->SwitchSoundFont(path, std::move(done));
}
