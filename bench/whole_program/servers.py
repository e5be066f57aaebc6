#!/usr/bin/env python3
"""The same figures on PulseAudio and on PipeWire (with wireplumber and
pipewire-pulse), side by side in one run, on throw-away desktops; run by hand.

  servers.py <aurelo> <bench_synth> [seconds] [rounds]

Per server and round:
  - note-on to sound: bench_synth --attach against that desktop's server
    (NoteOn to the first sample above the noise on the null sink's monitor,
    12 notes, TimGM6mb, the synthesizer's default period);
  - the real aurelo: CPU of its process with the pointer still, and while the
    pointer wanders over the window for <seconds>; its resident memory; the
    CPU of the sound server's own processes over the same stretch.
The servers take turns within each round, so a change in the machine's load
falls on both. Load averages are printed at the start and the end.
"""

import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402
from pipewire_desktop import PipeWireDesktop  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
SERVERS = {"pulseaudio": (Desktop, ["pulseaudio"]),
           "pipewire": (PipeWireDesktop, ["pipewire", "wireplumber", "pipewire-pulse"])}


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        m = re.search(r"VmRSS:\s+(\d+)", f.read())
    return int(m.group(1)) / 1024.0


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def note_on_to_sound(d, bench_synth):
    r = subprocess.run([bench_synth, "--attach", "--fonts", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                        "--period-sizes", "default", "--play-seconds", "1"],
                       env=d.env(), capture_output=True, text=True, timeout=300)
    m = re.search(r"note-on to sound\s+min\s+([\d.]+)\s+median\s+([\d.]+)\s+max\s+([\d.]+) ms", r.stdout)
    if not m:
        raise RuntimeError("bench_synth gave no note-on figures:\n" + r.stdout + r.stderr)
    return tuple(float(v) for v in m.groups())


def aurelo_cpu(d, server_names, seconds):
    servers = [p for p in d.procs if os.path.basename(p.args[0]) in server_names]
    p = d.start_aurelo()
    time.sleep(2.0)  # the SoundFont in, the window drawn
    x, y, w, h = d.geometry(d.window)
    d.move(x + w // 2, y + h // 2)
    c0, t0 = cpu_seconds(p.pid), time.monotonic()
    time.sleep(min(5.0, seconds))
    idle = 100.0 * (cpu_seconds(p.pid) - c0) / (time.monotonic() - t0)
    s0 = sum(cpu_seconds(q.pid) for q in servers)
    c0, t0 = cpu_seconds(p.pid), time.monotonic()
    d.wander((x + 10, y + 40, w - 20, h - 60), seconds)
    wall = time.monotonic() - t0
    playing = 100.0 * (cpu_seconds(p.pid) - c0) / wall
    server = 100.0 * (sum(cpu_seconds(q.pid) for q in servers) - s0) / wall
    rss = rss_mb(p.pid)
    d._kill(p)
    d.procs.remove(p)
    return idle, playing, server, rss


def main(aurelo, bench_synth, seconds=20, rounds=3):
    print("load average at start: %s" % load(), flush=True)
    results = {name: [] for name in SERVERS}
    for r in range(rounds):
        for name, (kind, server_names) in SERVERS.items():
            with kind("bench-" + name, aurelo=aurelo) as d:
                lat = note_on_to_sound(d, bench_synth)
                idle, playing, server, rss = aurelo_cpu(d, server_names, seconds)
            results[name].append((lat, idle, playing, server, rss))
            print("round %d %-10s note-on to sound min %5.1f median %5.1f max %5.1f ms; aurelo CPU idle %4.1f %%, "
                  "playing %4.1f %%; server CPU playing %4.1f %%; aurelo RSS %.0f MB  (load %s)"
                  % (r + 1, name, lat[0], lat[1], lat[2], idle, playing, server, rss, load()), flush=True)
    print("\nmedians over %d rounds (%d s of playing each):" % (rounds, seconds))
    base = None
    for name, rows in results.items():
        med = [statistics.median(v) for v in zip(*[(lat[1], idle, playing, server, rss)
                                                     for lat, idle, playing, server, rss in rows])]
        line = ("  %-10s note-on to sound %5.1f ms; aurelo CPU idle %4.1f %%, playing %4.1f %%; "
                "server CPU %4.1f %%; RSS %.0f MB" % (name, *med))
        if base is None:
            base = med
        else:
            line += "  (ratios to PulseAudio: latency %.2f, aurelo CPU %.2f, server CPU %.2f)" % (
                med[0] / base[0], med[2] / base[2] if base[2] else float("nan"),
                med[3] / base[3] if base[3] else float("nan"))
        print(line)
    print("load average at end: %s" % load())


if __name__ == "__main__":
    args = sys.argv[1:]
    main(args[0], args[1], *(int(a) for a in args[2:]))
