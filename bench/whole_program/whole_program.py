#!/usr/bin/env python3
"""What the whole program costs while it plays, against what it cannot avoid
and against FluidSynth itself playing the same notes; on PulseAudio and on
PipeWire, at each latency choice of the sound dialog, in one run. Run by hand
with Debian's python3 (mido): needs the fluidsynth command (package
fluidsynth), pacat, pw-cat and pw-jack.

  /usr/bin/python3 whole_program.py <aurelo> <bench_synth> [--before <aurelo> <bench_synth>] [--seconds N]
                                    [--rounds N] [--latencies 0,1,2] [--servers pulseaudio,pipewire,pipewire@44100]

pipewire@RATE: a PipeWire graph set to run at RATE (default.clock.rate). With
--before, both builds play on the same desktop one after the other (their
order alternating by round), and the table sets them side by side against
the same peer, silence and offline figures.

Per server, latency choice and round, on a throw-away desktop (desktop.py /
pipewire_desktop.py), each one after the other on the same desktop:
  - tick to sound: bench_synth --attach --latency N (note-on to the first
    sample on the null sink, and from the tick's grid point);
  - aurelo: the real program with [Sound] Latency=N, the pointer wandering
    over the window for <seconds> while a take is recorded; CPU of aurelo and
    of the server's processes (by thread for aurelo: "render" is the sound
    server library's thread that renders, "window" the main thread);
  - FluidSynth live: the fluidsynth command playing that take's MIDI file
    through the same server at the same buffer (-a pulseaudio with the same
    period and periods; on PipeWire `pw-jack -p QUANTUM fluidsynth -a jack`),
    with the program's gain, rate and effects; CPU of it and of the server,
    and of the thread of it that renders;
  - silence alone: pacat (zeros) or pw-cat (a silent file) at that buffer;
  - offline: bench_synth --offline-render of the take at the graph's rate
    (the synthesis alone; the measured build's bench_synth for both builds).
Figures are % of one core. The last lines set aurelo + server against the
peer + server, and against silence + offline, per server and latency; then the
same less the window's threads (what drawing the instrument costs).
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from desktop import Desktop, wait_for  # noqa: E402
from pipewire_desktop import PipeWireDesktop  # noqa: E402
from servers import cpu_seconds, thread_seconds, offline_cost, load  # noqa: E402
from transport_floor import silent_wav  # noqa: E402

FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
PIPEWIRE = ["pipewire", "wireplumber", "pipewire-pulse"]
SERVERS = {"pulseaudio": (Desktop, ["pulseaudio"]), "pipewire": (PipeWireDesktop, PIPEWIRE)}


def graph_at(rate):
    """A PipeWire desktop whose graph runs at this rate."""
    class GraphAt(PipeWireDesktop):
        def _start_pulse(self):
            conf = os.path.join(self.home, ".config", "pipewire", "pipewire.conf.d")
            os.makedirs(conf, exist_ok=True)
            with open(os.path.join(conf, "rate.conf"), "w") as f:
                f.write("context.properties = { default.clock.rate = %d default.clock.allowed-rates = [ %d ] }\n"
                        % (rate, rate))
            super()._start_pulse()
    return GraphAt


def server_kind(server):
    if server.startswith("pipewire@"):
        return graph_at(int(server.split("@")[1])), PIPEWIRE
    return SERVERS[server]
# As src/devices/output_latency.cpp: (period, periods, PipeWire quantum).
BUFFERS = {0: (128, 4, 256), 1: (192, 4, 512), 2: (384, 4, 1024)}
NAMES = {0: "low", 1: "normal", 2: "power saving"}
# Threads of aurelo, besides its main one, that serve the window alone.
DRAWING = ("QXcbEventQueue",)
RATE = 48000


def server_procs(d, names):
    return [p for p in d.procs if os.path.basename(p.args[0]) in names]


def over(d, names, pids, seconds, during=None):
    """CPU % of the given pids and of the server's processes over <seconds> (or while during() runs)."""
    servers = server_procs(d, names)
    c0 = {pid: cpu_seconds(pid) for pid in pids}
    s0 = {p.pid: cpu_seconds(p.pid) for p in servers}
    t0 = time.monotonic()
    if during:
        during()
    else:
        time.sleep(seconds)
    wall = time.monotonic() - t0
    client = sum(100.0 * (cpu_seconds(pid) - c0[pid]) / wall for pid in pids)
    server = sum(100.0 * (cpu_seconds(p.pid) - s0[p.pid]) / wall for p in servers)
    return client, server


def render_thread(threads, main_name):
    """The busiest thread but the main one: the one that renders while playing."""
    rest = {n: v for n, v in threads.items() if n != main_name}
    return max(rest.values()) if rest else 0.0


def by_thread(pid, th0, wall):
    threads = {}
    for tid, (name, sec) in thread_seconds(pid).items():
        threads[name] = threads.get(name, 0.0) + 100.0 * (sec - th0.get(tid, (name, 0.0))[1]) / wall
    return threads


def aurelo(d, names, latency, seconds, keep, exe):
    shutil.copy2(exe, d.exe)
    d.write_ini("[Sound]\nLatency=%d\n" % latency)
    p = d.start_aurelo()
    time.sleep(2.0)
    x, y, w, h = d.geometry(d.window)
    d.move(x + w // 2, y + h // 2)
    d.activate(d.window)
    d.key("ctrl+r")
    th0 = thread_seconds(p.pid)
    t0 = time.monotonic()
    client, server = over(d, names, [p.pid], seconds,
                          during=lambda: d.wander((x + 10, y + 40, w - 20, h - 60), seconds))
    threads = by_thread(p.pid, th0, time.monotonic() - t0)
    d.activate(d.window)
    d.key("ctrl+r")
    music = os.path.join(d.home, "Music", "Aurelo")
    takes = wait_for(lambda: glob.glob(os.path.join(music, "Aurelo-*.mid")), 15, "the take file")
    shutil.copy(sorted(takes)[-1], keep)
    for t in takes:
        os.unlink(t)
    d._kill(p)
    d.procs.remove(p)
    return client, server, threads


def peer(d, server, names, latency, take, seconds):
    period, periods, quantum = BUFFERS[latency]
    common = ["-n", "-i", "-q", "-r", str(RATE), "-g", "0.6", "-o", "synth.polyphony=256",
              "-o", "synth.cpu-cores=1"]
    if server == "pulseaudio":
        argv = ["fluidsynth", "-a", "pulseaudio", "-z", str(period), "-c", str(periods)] + common + [FONT, take]
    else:
        argv = ["pw-jack", "-p", str(quantum), "fluidsynth", "-a", "jack", "-o", "audio.jack.autoconnect=1",
                "-z", str(quantum)] + common + [FONT, take]
    q = subprocess.Popen(argv, env=d.env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(1.5)  # the SoundFont in, the stream playing
    if q.poll() is not None:
        raise RuntimeError("fluidsynth ended: %s" % q.stderr.read().decode())
    try:
        th0 = thread_seconds(q.pid)
        t0 = time.monotonic()
        client, server = over(d, names, [q.pid], seconds)
        return client, server, render_thread(by_thread(q.pid, th0, time.monotonic() - t0), "window")
    finally:
        q.kill()
        q.wait()


def silence(d, server, names, latency, wav, seconds):
    period, periods, quantum = BUFFERS[latency]
    zeros = None
    if server == "pulseaudio":
        zeros = open("/dev/zero", "rb")
        argv = ["pacat", "--playback", "--raw", "--format=float32le", "--rate=%d" % RATE, "--channels=2",
                "--latency=%d" % (period * periods * 8), "--process-time=%d" % (period * 8)]
    else:
        argv = ["pw-cat", "--playback", "--latency=%d" % quantum, wav]
    q = subprocess.Popen(argv, env=d.env(), stdin=zeros, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(1.0)
    try:
        return over(d, names, [q.pid], seconds)
    finally:
        q.kill()
        q.wait()
        if zeros:
            zeros.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("aurelo")
    ap.add_argument("bench_synth")
    ap.add_argument("--before", nargs=2, metavar=("AURELO", "BENCH_SYNTH"))
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--latencies", default="0,1,2")
    ap.add_argument("--servers", default="pulseaudio,pipewire")
    a = ap.parse_args()
    latencies = [int(v) for v in a.latencies.split(",")]
    builds = [("after" if a.before else "aurelo", a.aurelo, a.bench_synth)]
    if a.before:
        builds.append(("before", a.before[0], a.before[1]))
    rows = {}
    print("load average at start: %s" % load(), flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "silence.wav")
        silent_wav(wav, a.seconds + 5)
        for r in range(a.rounds):
            order = builds if r % 2 == 0 else builds[::-1]
            for server in a.servers.split(","):
                kind, names = server_kind(server)
                peer_server = server.split("@")[0]
                graph_rate = int(server.split("@")[1]) if "@" in server else RATE
                for latency in latencies:
                    got = {}
                    with kind("bench-whole-" + peer_server, aurelo=a.aurelo) as d:
                        for label, exe, bench in order:
                            lat, output = note_on_to_sound_at(d, bench, latency)
                            take = os.path.join(tmp, "take-%s.mid" % label)
                            au, au_server, threads = aurelo(d, names, latency, a.seconds, take, exe)
                            got[label] = dict(lat=lat, output=output, au=au, au_server=au_server, threads=threads,
                                              render=render_thread(threads, "window"), take=take, bench=bench)
                        # The peer plays the take of the build that played first.
                        fs, fs_server, fs_render = peer(d, peer_server, names, latency, got[order[0][0]]["take"],
                                                        a.seconds)
                        si, si_server = silence(d, peer_server, names, latency, wav, a.seconds)
                    for label, _, _ in order:
                        row = got[label]
                        row.update(fs=fs, fs_server=fs_server, fs_render=fs_render, si=si, si_server=si_server,
                                   off=offline_cost(a.bench_synth, row["take"], graph_rate))
                        rows.setdefault((server, latency, label), []).append(row)
                        print("round %d %-14s %-12s %-6s tick to sound %5.1f ms (note-on %5.1f, via %s); aurelo %4.1f"
                              " + server %4.1f (render %4.1f); fluidsynth %4.1f + server %4.1f (render %4.1f); "
                              "silence %4.1f + server %4.1f; offline %4.2f  (load %s)"
                              % (r + 1, server, NAMES[latency], label, row["lat"][4], row["lat"][1], row["output"],
                                 row["au"], row["au_server"], row["render"], fs, fs_server, fs_render, si, si_server,
                                 row["off"], load()), flush=True)
                        print("    aurelo by thread: " + "; ".join(
                            "%s %.1f" % kv for kv in sorted(row["threads"].items(), key=lambda kv: -kv[1])
                            if kv[1] >= 0.05), flush=True)

    print("\nmedians over %d rounds of %d s (%% of one core; render: the thread that renders):" % (a.rounds, a.seconds))
    print("  %-14s %-12s %-6s %8s | %21s | %22s | %14s | %7s | %9s | %9s" % (
        "server", "latency", "build", "tick->snd", "aurelo+server (render)", "fluidsynth+server (rnd)",
        "silence+server", "offline", "vs peer", "vs floor"))
    for (server, latency, label), got in rows.items():
        def med(key):
            return statistics.median(row[key] for row in got)
        whole = med("au") + med("au_server")
        peer_whole = med("fs") + med("fs_server")
        floor = med("si") + med("si_server") + med("off")
        print("  %-14s %-12s %-6s %6.1f ms | %5.1f (%4.1f+%4.1f) (%4.1f) | %5.1f (%4.1f+%4.1f) (%4.1f) | "
              "%5.1f (%4.1f+%4.1f) | %5.2f | %7.2f x | %7.2f x"
              % (server, NAMES[latency], label, statistics.median(row["lat"][4] for row in got), whole, med("au"),
                 med("au_server"), med("render"), peer_whole, med("fs"), med("fs_server"), med("fs_render"),
                 med("si") + med("si_server"), med("si"), med("si_server"), med("off"), whole / peer_whole,
                 whole / floor))
    # The same without what drawing the instrument costs: the window's thread
    # and Qt's X event reader. What is left is the sound's path, which the
    # peer (a player with no window) is there to compare.
    print("\nless the window's threads (window, %s): aurelo's sound path + server" % ", ".join(DRAWING))
    for (server, latency, label), got in rows.items():
        drawing = statistics.median(sum(row["threads"].get(n, 0.0) for n in ("window",) + DRAWING) for row in got)
        sound = statistics.median(row["au"] + row["au_server"] for row in got) - drawing
        peer_whole = statistics.median(row["fs"] + row["fs_server"] for row in got)
        floor = statistics.median(row["si"] + row["si_server"] + row["off"] for row in got)
        print("  %-14s %-12s %-6s drawing %4.2f | sound path + server %5.2f | %5.2f x peer | %5.2f x floor"
              % (server, NAMES[latency], label, drawing, sound, sound / peer_whole, sound / floor))
    for server in a.servers.split(","):
        for label, _, _ in builds:
            low, saving = rows.get((server, 0, label)), rows.get((server, 2, label))
            if low and saving:
                ratio = (statistics.median(row["au"] + row["au_server"] for row in saving)
                         / statistics.median(row["au"] + row["au_server"] for row in low))
                print("  %s %s: power saving against low: %.2f x the whole program's CPU" % (server, label, ratio))
    print("load average at end: %s" % load())


def note_on_to_sound_at(d, bench_synth, latency):
    """bench_synth --attach at this latency choice: note-on to sound, and from the tick's grid point."""
    import re
    r = subprocess.run([bench_synth, "--attach", "--fonts", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                        "--period-sizes", "default", "--play-seconds", "1", "--latency", str(latency)],
                       env=d.env(), capture_output=True, text=True, timeout=400)
    m = re.search(r"note-on to sound\s+min\s+(-?[\d.]+)\s+median\s+(-?[\d.]+)\s+max\s+(-?[\d.]+) ms; from the tick's "
                  r"grid point\s+min\s+(-?[\d.]+)\s+median\s+(-?[\d.]+)\s+max\s+(-?[\d.]+) ms.*?(?:, (\w+)\))?$",
                  r.stdout, re.M)
    if not m:
        raise RuntimeError("bench_synth gave no note-on figures:\n" + r.stdout + r.stderr)
    return tuple(float(v) for v in m.groups()[:6]), m.group(7) or "pulseaudio"


if __name__ == "__main__":
    main()
