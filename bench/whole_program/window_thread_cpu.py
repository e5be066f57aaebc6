#!/usr/bin/env python3
"""What the window's thread costs while the program plays, for two builds side
by side: per thread of aurelo, and the whole program (aurelo + the sound
server's processes), on PipeWire, at each latency choice, in one run. Run by
hand with Debian's python3:

  /usr/bin/python3 window_thread_cpu.py <aurelo> --before <aurelo> [--seconds N] [--rounds N]
                                        [--latencies 0,1,2] [--servers pipewire,pulseaudio]

Per round, server and latency choice, one throw-away desktop (desktop.py /
pipewire_desktop.py) on which the builds take turns (the first of them
alternating from round to round), each with [Sound] Latency=N:
  - still: the pointer resting on the window for a few seconds;
  - playing: the pointer wandering over the window for <seconds> while a take
    is recorded (as whole_program.py plays it), the same strokes for each build.
Figures are % of one core: the window's thread (the process's main thread),
the render and the other threads, aurelo in all, the server, and the whole;
beside it the X server's, which draws what the window sends it.
The last lines give medians, after against before.
"""

import argparse
import glob
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from desktop import wait_for  # noqa: E402
from servers import SERVERS, cpu_seconds, thread_seconds, load  # noqa: E402

NAMES = {0: "low", 1: "normal", 2: "power saving"}
STILL_SECONDS = 5


def measure(d, p, servers, run):
    """CPU % per thread name of p, of p in all, of the sound server's processes and of the X server
    while run() runs."""
    xserver = [q for q in d.procs if os.path.basename(q.args[0]) == "Xvfb"]
    th0 = thread_seconds(p.pid)
    c0 = cpu_seconds(p.pid)
    s0 = {q.pid: cpu_seconds(q.pid) for q in servers}
    x0 = {q.pid: cpu_seconds(q.pid) for q in xserver}
    t0 = time.monotonic()
    run()
    wall = time.monotonic() - t0
    x = sum(100.0 * (cpu_seconds(q.pid) - x0[q.pid]) / wall for q in xserver)
    threads = {}
    for tid, (name, sec) in thread_seconds(p.pid).items():
        threads[name] = threads.get(name, 0.0) + 100.0 * (sec - th0.get(tid, (name, 0.0))[1]) / wall
    aurelo = 100.0 * (cpu_seconds(p.pid) - c0) / wall
    server = sum(100.0 * (cpu_seconds(q.pid) - s0[q.pid]) / wall for q in servers)
    return dict(window=threads.get("window", 0.0), aurelo=aurelo, server=server, x=x, threads=threads)


def session(d, exe, server_names, latency, seconds):
    d.exe = os.path.join(d.app_dir, "aurelo")
    if os.path.exists(d.exe):
        os.unlink(d.exe)
    shutil.copy2(exe, d.exe)
    for f in os.listdir(d.app_dir):
        if f != "aurelo":
            os.unlink(os.path.join(d.app_dir, f))
    d.write_ini("[Sound]\nLatency=%d\n" % latency)
    servers = [q for q in d.procs if os.path.basename(q.args[0]) in server_names]
    p = d.start_aurelo()
    time.sleep(2.0)  # the SoundFont in, the window drawn
    x, y, w, h = d.geometry(d.window)
    d.move(x + w // 2, y + h // 2)
    still = measure(d, p, servers, lambda: time.sleep(STILL_SECONDS))
    d.activate(d.window)
    d.key("ctrl+r")
    playing = measure(d, p, servers, lambda: d.wander((x + 10, y + 40, w - 20, h - 60), seconds))
    d.activate(d.window)
    d.key("ctrl+r")
    music = os.path.join(d.home, "Music", "Aurelo")
    for t in wait_for(lambda: glob.glob(os.path.join(music, "Aurelo-*.mid")), 15, "the take file"):
        os.unlink(t)
    d._kill(p)
    d.procs.remove(p)
    return still, playing


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("aurelo")
    ap.add_argument("--before", required=True)
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--latencies", default="0,1,2")
    ap.add_argument("--servers", default="pipewire")
    a = ap.parse_args()
    builds = [("before", os.path.abspath(a.before)), ("after", os.path.abspath(a.aurelo))]
    latencies = [int(v) for v in a.latencies.split(",")]
    rows = {}
    print("load average at start: %s" % load(), flush=True)
    for r in range(a.rounds):
        for server in a.servers.split(","):
            kind, names = SERVERS[server]
            for latency in latencies:
                with kind("bench-window-" + server, aurelo=builds[0][1]) as d:
                    for name, exe in (builds if r % 2 == 0 else builds[::-1]):
                        still, playing = session(d, exe, names, latency, a.seconds)
                        rows.setdefault((server, latency, name), []).append((still, playing))
                        print("round %d %-10s %-12s %-6s still: window %4.2f, aurelo %4.2f, server %4.2f; playing: "
                              "window %4.2f, aurelo %4.2f, server %4.2f, whole %5.2f; X server %4.2f  (load %s)"
                              % (r + 1, server, NAMES[latency], name, still["window"], still["aurelo"],
                                 still["server"], playing["window"], playing["aurelo"], playing["server"],
                                 playing["aurelo"] + playing["server"], playing["x"], load()), flush=True)
                        print("    playing by thread: " + "; ".join(
                            "%s %.2f" % kv for kv in sorted(playing["threads"].items(), key=lambda kv: -kv[1])
                            if kv[1] >= 0.05), flush=True)

    print("\nmedians over %d rounds (%% of one core; playing: %d s, pointer wandering, a take recorded):"
          % (a.rounds, a.seconds))
    print("  %-10s %-12s %-6s | %-22s | %-42s | %s" % ("server", "latency", "build", "still: window / aurelo",
                                                      "playing: window / aurelo / server / whole", "X server"))
    for server in a.servers.split(","):
        for latency in latencies:
            whole = {}
            for name, _ in builds:
                got = rows[(server, latency, name)]

                def med(phase, key):
                    return statistics.median(row[phase][key] for row in got)
                whole[name] = statistics.median(row[1]["aurelo"] + row[1]["server"] for row in got)
                print("  %-10s %-12s %-6s | %5.2f / %5.2f          | %5.2f / %5.2f / %5.2f / %5.2f            | %5.2f"
                      % (server, NAMES[latency], name, med(0, "window"), med(0, "aurelo"), med(1, "window"),
                         med(1, "aurelo"), med(1, "server"), whole[name], med(1, "x")))
            print("  %-10s %-12s after / before: whole %.2f x" % (server, NAMES[latency],
                                                                   whole["after"] / whole["before"]))
        for name, _ in builds:
            got = {lat: rows.get((server, lat, name)) for lat in latencies}
            if got.get(0) and got.get(2):
                low = statistics.median(row[1]["aurelo"] + row[1]["server"] for row in got[0])
                saving = statistics.median(row[1]["aurelo"] + row[1]["server"] for row in got[2])
                print("  %s %s: power saving against low: %.2f x the whole program's CPU"
                      % (server, name, saving / low))
    print("load average at end: %s" % load())


if __name__ == "__main__":
    main()
