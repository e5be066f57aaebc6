// A listener on the ALSA sequencer for the timing benchmarks: subscribes to
// a port (by name, "Aurelo:0", waiting for it to appear) and prints every
// note-on, clock, Start and Stop with the time the sequencer delivered it.
// The time is the kernel's: the listener's port stamps events with the real
// time of a queue of its own as they arrive, so when this process wakes up
// to read them does not count.
//
//   alsa_listener <port> [seconds to wait for it]
// Lines: "ready <monotonic ns less queue ns>", "on <channel> <note> <ns>", "clock <ns>", "start <ns>", "stop <ns>";
// ends at SIGTERM or SIGINT.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

volatile sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: alsa_listener <port> [seconds]\n");
        return 2;
    }
    const double wait = argc > 2 ? std::atof(argv[2]) : 30.0;
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        std::fprintf(stderr, "alsa_listener: no sequencer\n");
        return 1;
    }
    snd_seq_set_client_name(seq, "timing listener");
    const int queue = snd_seq_alloc_queue(seq);
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, "in");
    snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_timestamping(info, 1);
    snd_seq_port_info_set_timestamp_real(info, 1);
    snd_seq_port_info_set_timestamp_queue(info, queue);
    if (queue < 0 || snd_seq_create_port(seq, info) < 0) {
        std::fprintf(stderr, "alsa_listener: no port\n");
        return 1;
    }
    const int in = snd_seq_port_info_get_port(info);
    snd_seq_start_queue(seq, queue, nullptr);
    snd_seq_drain_output(seq);

    snd_seq_addr_t from{};
    bool subscribed = false;
    for (int i = 0; i < int(wait * 100) && !stop && !subscribed; ++i) {
        subscribed = snd_seq_parse_address(seq, &from, argv[1]) >= 0 &&
            snd_seq_connect_from(seq, in, from.client, from.port) >= 0;
        if (!subscribed)
            usleep(10000);
    }
    if (!subscribed) {
        std::fprintf(stderr, "alsa_listener: %s did not appear\n", argv[1]);
        return 1;
    }
    // The queue's time against the monotonic clock, for the program's own
    // logs: monotonic ns = queue ns + this.
    snd_seq_queue_status_t* status;
    snd_seq_queue_status_alloca(&status);
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    snd_seq_get_queue_status(seq, queue, status);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const snd_seq_real_time_t* q = snd_seq_queue_status_get_real_time(status);
    const long long mono =
        ((long long)before.tv_sec + after.tv_sec) * 500000000LL + (before.tv_nsec + after.tv_nsec) / 2;
    std::printf("ready %lld\n", mono - ((long long)q->tv_sec * 1000000000LL + q->tv_nsec));
    std::fflush(stdout);

    pollfd fd{};
    snd_seq_poll_descriptors(seq, &fd, 1, POLLIN);
    while (!stop) {
        if (poll(&fd, 1, 100) != 1)
            continue;
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input(seq, &ev) >= 0 && ev) {
            const long long ns = (long long)ev->time.time.tv_sec * 1000000000LL + ev->time.time.tv_nsec;
            switch (ev->type) {
            case SND_SEQ_EVENT_NOTEON:
                if (ev->data.note.velocity > 0)
                    std::printf("on %d %d %lld\n", ev->data.note.channel, ev->data.note.note, ns);
                break;
            case SND_SEQ_EVENT_CLOCK:
                std::printf("clock %lld\n", ns);
                break;
            case SND_SEQ_EVENT_START:
                std::printf("start %lld\n", ns);
                break;
            case SND_SEQ_EVENT_STOP:
                std::printf("stop %lld\n", ns);
                break;
            default:
                break;
            }
            ev = nullptr;
            if (snd_seq_event_input_pending(seq, 0) == 0)
                break;
        }
    }
    std::fflush(stdout);
    snd_seq_close(seq);
    return 0;
}
