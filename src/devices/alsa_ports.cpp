/*
 * Owns one client and one port on the ALSA sequencer and sends MIDI through it. Open builds the
 * client, names it, creates the port and hooks it to the system's announcements; the other member
 * calls rely on the handle and port number it stored. Destinations lists where the port could go,
 * and Connect and Disconnect manage subscriptions. Send and SendRealtime address whoever is
 * subscribed, while SendTo names a single receiver; all three bypass the event queues and report
 * whether the sequencer took the event.
 */
#include "devices/alsa_ports.h"

#include "devices/library_logs.h"

#include <alsa/asoundlib.h>

#include <string>

namespace {

// Our client's name and its one port's; other programs list Aurelo by them.
constexpr const char* kClientName = "Aurelo";
constexpr const char* kPortName = "Aurelo";

} // namespace

bool AlsaSequencer::SequencerPresent()
{
    // With alsa-lib's own messages switched off: no sequencer is an ordinary case.
    SilenceLibraryLogs();
    snd_seq_t* seq = nullptr;
    // A throwaway client, closed again at once: opening one is the test itself.
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_close(seq);
    return true;
}

std::unique_ptr<AlsaSequencer> AlsaSequencer::Open(bool exported)
{
    SilenceLibraryLogs();
    std::unique_ptr<AlsaSequencer> s(new AlsaSequencer);
    if (snd_seq_open(&s->seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        // Keeps the destructor, which runs on this return, from closing a handle that was never
        // opened.
        s->seq_ = nullptr;
        return nullptr;
    }
    snd_seq_set_client_name(s->seq_, kClientName);
    s->client_ = snd_seq_client_id(s->seq_);
    s->exported_ = exported;
    // Readable and subscribable: what others connect to. Writable (but not
    // subscribable for writing, so no list offers it as an output) only so
    // that the sequencer's announcements can reach us through it.
    unsigned caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE;
    if (!exported)
        caps |= SND_SEQ_PORT_CAP_NO_EXPORT;
    s->port_ = snd_seq_create_simple_port(s->seq_, kPortName, caps,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE |
                                              SND_SEQ_PORT_TYPE_APPLICATION);
    // Returning here destroys s, and its destructor closes the client opened above.
    if (s->port_ < 0)
        return nullptr;
    // Failure here is not fatal: the port still plays, and watchFd_ stays -1, so the caller has
    // nothing to wait on.
    if (snd_seq_connect_from(s->seq_, s->port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) >= 0) {
        pollfd fd{};
        // The result is the number of descriptors filled in; the one is kept only if there is
        // exactly that.
        if (snd_seq_poll_descriptors(s->seq_, &fd, 1, POLLIN) == 1)
            s->watchFd_ = fd.fd;
    }
    return s;
}

AlsaSequencer::~AlsaSequencer()
{
    if (seq_)
        snd_seq_close(seq_);
}

std::vector<SeqPort> AlsaSequencer::Destinations() const
{
    std::vector<SeqPort> ports;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The query looks for the next client above the number held in the info, so -1 makes it begin
    // with the lowest, client 0.
    snd_seq_client_info_set_client(client, -1);
    constexpr unsigned wanted = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    while (snd_seq_query_next_client(seq_, client) >= 0) {
        const int c = snd_seq_client_info_get_client(client);
        if (c == client_ || c == SND_SEQ_CLIENT_SYSTEM)
            continue;
        snd_seq_port_info_set_client(port, c);
        // Reset for every client, or the port search would carry on from the previous client's
        // last port.
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
            // Both bits must be set: a port with CAP_WRITE alone, as our own has, fails the mask
            // test. Ports marked NO_EXPORT are left out too.
            if ((snd_seq_port_info_get_capability(port) & wanted) != wanted ||
                (snd_seq_port_info_get_capability(port) & SND_SEQ_PORT_CAP_NO_EXPORT) != 0)
                continue;
            SeqPort p;
            p.client = c;
            p.port = snd_seq_port_info_get_port(port);
            // Copied into strings, because the info block is refilled by the next query and is
            // gone when the function returns.
            p.clientName = snd_seq_client_info_get_name(client);
            p.portName = snd_seq_port_info_get_name(port);
            ports.push_back(std::move(p));
        }
    }
    return ports;
}

namespace {

// PipeWire's sequencer bridge runs as clients "PipeWire-System" and "PipeWire-RT-Event".
bool HasBridge(snd_seq_t* seq)
{
    snd_seq_client_info_t* client;
    snd_seq_client_info_alloca(&client);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const std::string name = snd_seq_client_info_get_name(client);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: "PipeWire-System" passes, "My PipeWire-System" does not.
        if (name.rfind("PipeWire-", 0) == 0)
            return true;
    }
    return false;
}

} // namespace

bool AlsaSequencer::BridgePresent() const { return HasBridge(seq_); }

// Opens a short-lived client of its own for the query, so it needs no AlsaSequencer object.
bool AlsaSequencer::BridgeRunning()
{
    SilenceLibraryLogs();
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
        return false;
    const bool bridge = HasBridge(seq);
    snd_seq_close(seq);
    return bridge;
}

void AlsaSequencer::SetExported(bool exported)
{
    if (exported == exported_)
        return;
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    if (snd_seq_get_port_info(seq_, port_, info) < 0)
        return;
    // Starts from the port's present capabilities so that only the NO_EXPORT bit changes and the
    // read, write and subscribe bits survive.
    unsigned caps = snd_seq_port_info_get_capability(info);
    caps = exported ? caps & ~SND_SEQ_PORT_CAP_NO_EXPORT : caps | SND_SEQ_PORT_CAP_NO_EXPORT;
    snd_seq_port_info_set_capability(info, caps);
    // exported_ follows only a change that went through; after a failure the old value stays, so
    // the same call made again is not skipped as already done.
    if (snd_seq_set_port_info(seq_, port_, info) >= 0)
        exported_ = exported;
}

bool AlsaSequencer::TakeAnnouncements()
{
    // Collects over the whole backlog instead of returning at the first hit: a burst of
    // announcements gives one true, and the descriptor does not stay readable because of events
    // left behind.
    bool changed = false;
    snd_seq_event_t* ev = nullptr;
    // Non-blocking: ends with -EAGAIN once everything that came has been read.
    while (snd_seq_event_input(seq_, &ev) >= 0 && ev) {
        switch (ev->type) {
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
            changed = true;
            break;
        default:
            break; // anything else sent to us is not for us
        }
        // Cleared so the loop condition tests what the next read delivers, not this event's
        // pointer.
        ev = nullptr;
    }
    return changed;
}

bool AlsaSequencer::Connect(const SeqPort& dest, bool& made)
{
    // Set first, so that the already-subscribed and failed paths both report that nothing was made
    // here.
    made = false;
    snd_seq_addr_t sender{static_cast<unsigned char>(client_), static_cast<unsigned char>(port_)};
    snd_seq_addr_t receiver{static_cast<unsigned char>(dest.client), static_cast<unsigned char>(dest.port)};
    snd_seq_port_subscribe_t* sub;
    snd_seq_port_subscribe_alloca(&sub);
    snd_seq_port_subscribe_set_sender(sub, &sender);
    snd_seq_port_subscribe_set_dest(sub, &receiver);
    // Zero means that the subscription exists. Subscribing again would be refused, and this
    // function would then report failure for a port that is in fact connected.
    if (snd_seq_get_port_subscription(seq_, sub) == 0)
        return true; // connected by hand already: left to whoever made it
    if (snd_seq_subscribe_port(seq_, sub) < 0)
        return false;
    made = true;
    return true;
}

// Removes the subscription no matter who made it; a caller that wants to spare one made by hand
// has to remember what Connect put in made.
void AlsaSequencer::Disconnect(const SeqPort& dest) { snd_seq_disconnect_to(seq_, port_, dest.client, dest.port); }

namespace {

// A channel message as a sequencer event; false for anything else.
bool Encode(const std::uint8_t* bytes, std::size_t size, snd_seq_event_t& ev)
{
    // Every message handled below has at least one data byte, so a lone status byte is rejected
    // before bytes[1] is read.
    if (size < 2)
        return false;
    const int channel = bytes[0] & 0x0F;
    const int d1 = bytes[1];
    // Program change and channel pressure have only two bytes; a missing third byte counts as 0
    // instead of being read past the end.
    const int d2 = size > 2 ? bytes[2] : 0;
    switch (bytes[0] & 0xF0) {
    case 0x80:
        snd_seq_ev_set_noteoff(&ev, channel, d1, d2);
        break;
    case 0x90:
        snd_seq_ev_set_noteon(&ev, channel, d1, d2);
        break;
    case 0xA0:
        snd_seq_ev_set_keypress(&ev, channel, d1, d2);
        break;
    case 0xB0:
        snd_seq_ev_set_controller(&ev, channel, d1, d2);
        break;
    case 0xC0:
        snd_seq_ev_set_pgmchange(&ev, channel, d1);
        break;
    case 0xD0:
        snd_seq_ev_set_chanpress(&ev, channel, d1);
        break;
    case 0xE0:
        // Joins two 7-bit halves, low one first, and shifts the centre to 0, as the sequencer
        // expects: 0 and 64 give 8192 - 8192 = 0, 0 and 0 give -8192, 127 and 127 give 8191.
        snd_seq_ev_set_pitchbend(&ev, channel, (d1 | d2 << 7) - 8192);
        break;
    default:
        return false;
    }
    return true;
}

} // namespace

bool AlsaSequencer::Send(const std::uint8_t* bytes, std::size_t size)
{
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // Bytes that are no channel message end here with false, before anything reaches the
    // sequencer.
    if (!Encode(bytes, size, ev))
        return false;
    snd_seq_ev_set_source(&ev, port_);
    snd_seq_ev_set_subs(&ev);
    // Direct means no queue and no timestamp: the event is delivered during the output call below.
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev) >= 0;
}

bool AlsaSequencer::SendTo(const SeqPort& dest, const std::uint8_t* bytes, std::size_t size)
{
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    if (!Encode(bytes, size, ev))
        return false;
    snd_seq_ev_set_source(&ev, port_);
    // An explicit address in place of the subscribers, so other listeners on the port do not hear
    // this message.
    snd_seq_ev_set_dest(&ev, dest.client, dest.port);
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev) >= 0;
}

bool AlsaSequencer::SendRealtime(Realtime what)
{
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    // The macros used in Encode mark their events as fixed-size themselves; here the type is
    // assigned by hand, so it is done explicitly.
    snd_seq_ev_set_fixed(&ev);
    switch (what) {
    case Realtime::Clock:
        ev.type = SND_SEQ_EVENT_CLOCK;
        break;
    case Realtime::Start:
        ev.type = SND_SEQ_EVENT_START;
        break;
    case Realtime::Stop:
        ev.type = SND_SEQ_EVENT_STOP;
        break;
    }
    // AlsaClock adds a clock to its count only when this is true.
    return snd_seq_event_output_direct(seq_, &ev) >= 0;
}
