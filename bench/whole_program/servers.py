#!/usr/bin/env python3
"""The same figures on PulseAudio and on PipeWire (with wireplumber and
pipewire-pulse), for one build or two side by side, in one run, on throw-away
desktops; run by hand.

  servers.py <aurelo> <bench_synth> [--before <aurelo> <bench_synth>] [--seconds N] [--rounds N]

Per server, build and round:
  - note-on to sound: bench_synth --attach against that desktop's server
    (NoteOn to the first sample above the noise on the null sink's monitor,
    16 notes, TimGM6mb, the synthesizer's default period), with the spread
    (max - min) and the output the synthesizer chose;
  - the real aurelo: CPU of its process with the pointer still, and while the
    pointer wanders over the window for <seconds> (recording a take meanwhile),
    per thread; the CPU of the sound server's own processes over the same
    stretch; its resident memory;
  - the take that was recorded, rendered offline by the synthesizer alone
    (bench_synth --offline-render of the newer build, FluidR3 as aurelo plays
    it): the work that playing it cannot avoid, and aurelo + server as a
    multiple of it.
The servers and builds take turns within each round, so a change in the
machine's load falls on all. Load averages are printed at the start and the end.
"""

import argparse
import glob
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop, wait_for  # noqa: E402
from pipewire_desktop import PipeWireDesktop  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
SERVERS = {"pulseaudio": (Desktop, ["pulseaudio"]),
           "pipewire": (PipeWireDesktop, ["pipewire", "wireplumber", "pipewire-pulse"])}
FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


def stat_seconds(path):
    with open(path) as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text.rsplit(")", 1)[1].split()
    return name, (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def cpu_seconds(pid):
    return stat_seconds("/proc/%d/stat" % pid)[1]


def thread_seconds(pid):
    """CPU seconds per thread id, with the thread's name (the window's thread called so)."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            name, sec = stat_seconds("/proc/%d/task/%s/stat" % (pid, tid))
            out[tid] = ("window" if int(tid) == pid else name, sec)
        except (OSError, ValueError):
            pass
    return out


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
                       env=d.env(), capture_output=True, text=True, timeout=400)
    m = re.search(r"note-on to sound\s+min\s+(-?[\d.]+)\s+median\s+(-?[\d.]+)\s+max\s+(-?[\d.]+) ms; from the tick's "
                  r"grid point\s+min\s+(-?[\d.]+)\s+median\s+(-?[\d.]+)\s+max\s+(-?[\d.]+) ms.*?(?:, (\w+)\))?$",
                  r.stdout, re.M)
    if not m:
        raise RuntimeError("bench_synth gave no note-on figures:\n" + r.stdout + r.stderr)
    return tuple(float(v) for v in m.groups()[:6]), m.group(7) or "pulseaudio"


def take_events(path, out):
    """The take's channel messages as "seconds status data1 data2" lines."""
    import mido
    with open(out, "w") as f:
        now = 0.0
        for msg in mido.MidiFile(path):
            now += msg.time
            if msg.is_meta or msg.type == "sysex":
                continue
            b = msg.bytes()
            f.write("%.6f %d %d %d\n" % (now, b[0], b[1] if len(b) > 1 else 0, b[2] if len(b) > 2 else 0))


def offline_cost(bench_synth, take, rate=None):
    """% of a core that rendering the take costs, with no server and no window (at this rate when given)."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        events = f.name
    try:
        take_events(take, events)
        at_rate = ["2400", str(rate)] if rate else []
        r = subprocess.run([bench_synth, "--offline-render", events, FONT] + at_rate, capture_output=True,
                           text=True, timeout=300)
    finally:
        os.unlink(events)
    m = re.search(r"of CPU: ([\d.]+) % of a core", r.stdout)
    if not m:
        raise RuntimeError("bench_synth gave no offline figure:\n" + r.stdout + r.stderr)
    return float(m.group(1))


def aurelo_cpu(d, server_names, seconds, offline_bench):
    servers = [p for p in d.procs if os.path.basename(p.args[0]) in server_names]
    p = d.start_aurelo()
    time.sleep(2.0)  # the SoundFont in, the window drawn
    x, y, w, h = d.geometry(d.window)
    d.move(x + w // 2, y + h // 2)
    c0, t0 = cpu_seconds(p.pid), time.monotonic()
    time.sleep(min(5.0, seconds))
    idle = 100.0 * (cpu_seconds(p.pid) - c0) / (time.monotonic() - t0)
    d.activate(d.window)
    d.key("ctrl+r")
    s0 = {q.pid: cpu_seconds(q.pid) for q in servers}
    th0 = thread_seconds(p.pid)
    c0, t0 = cpu_seconds(p.pid), time.monotonic()
    d.wander((x + 10, y + 40, w - 20, h - 60), seconds)
    wall = time.monotonic() - t0
    playing = 100.0 * (cpu_seconds(p.pid) - c0) / wall
    per_server = {os.path.basename(q.args[0]): 100.0 * (cpu_seconds(q.pid) - s0[q.pid]) / wall for q in servers}
    threads = {}
    for tid, (name, sec) in thread_seconds(p.pid).items():
        used = 100.0 * (sec - th0.get(tid, (name, 0.0))[1]) / wall
        threads[name] = threads.get(name, 0.0) + used
    rss = rss_mb(p.pid)
    d.activate(d.window)
    d.key("ctrl+r")
    music = os.path.join(d.home, "Music", "Aurelo")
    takes = wait_for(lambda: glob.glob(os.path.join(music, "Aurelo-*.mid")), 15, "the take file")
    offline = offline_cost(offline_bench, sorted(takes)[-1])
    for t in takes:
        os.unlink(t)
    d._kill(p)
    d.procs.remove(p)
    return dict(idle=idle, playing=playing, server=sum(per_server.values()), per_server=per_server,
                threads=threads, rss=rss, offline=offline)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("aurelo")
    ap.add_argument("bench_synth")
    ap.add_argument("--before", nargs=2, metavar=("AURELO", "BENCH_SYNTH"))
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    builds = {"after": (a.aurelo, a.bench_synth)}
    if a.before:
        builds = {"before": tuple(a.before), "after": (a.aurelo, a.bench_synth)}
    print("load average at start: %s" % load(), flush=True)
    results = {}
    for r in range(a.rounds):
        for name, (kind, server_names) in SERVERS.items():
            for build, (aurelo, bench_synth) in builds.items():
                with kind("bench-" + name, aurelo=aurelo) as d:
                    lat, output = note_on_to_sound(d, bench_synth)
                    c = aurelo_cpu(d, server_names, a.seconds, a.bench_synth)
                c.update(lat=lat, output=output)
                results.setdefault((name, build), []).append(c)
                whole = c["playing"] + c["server"]
                print("round %d %-10s %-6s via %-10s note-on to sound min %5.1f median %5.1f max %5.1f ms "
                      "(spread %.1f; from the grid point %.1f / %.1f / %.1f, spread %.1f); aurelo CPU idle %4.1f %%, playing %4.1f %%; server %4.1f %% (%s); "
                      "offline %4.2f %%; whole/offline %4.1f x; RSS %.0f MB  (load %s)"
                      % (r + 1, name, build, output, lat[0], lat[1], lat[2], lat[2] - lat[0], lat[3], lat[4], lat[5],
                         lat[5] - lat[3], c["idle"],
                         c["playing"], c["server"],
                         ", ".join("%s %.1f" % kv for kv in sorted(c["per_server"].items())), c["offline"],
                         whole / c["offline"], c["rss"], load()), flush=True)
                print("    aurelo by thread: " + "; ".join(
                    "%s %.1f %%" % kv for kv in sorted(c["threads"].items(), key=lambda kv: -kv[1]) if kv[1] >= 0.05),
                    flush=True)

    print("\nmedians over %d rounds (%d s of playing each):" % (a.rounds, a.seconds))
    for (name, build), rows in results.items():
        med = lambda f: statistics.median(f(c) for c in rows)  # noqa: E731
        spread = med(lambda c: c["lat"][2] - c["lat"][0])
        grid = med(lambda c: c["lat"][4])
        grid_spread = med(lambda c: c["lat"][5] - c["lat"][3])
        whole = med(lambda c: c["playing"] + c["server"])
        print("  %-10s %-6s via %-10s note-on to sound %5.1f ms (spread %.1f), from the grid point %5.1f ms "
              "(spread %.1f); aurelo idle %4.1f %%, playing "
              "%4.1f %%; server %4.1f %%; aurelo + server %4.1f %% = %4.1f x the offline render (%4.2f %%); RSS %.0f MB"
              % (name, build, rows[0]["output"], med(lambda c: c["lat"][1]), spread, grid, grid_spread,
                 med(lambda c: c["idle"]),
                 med(lambda c: c["playing"]), med(lambda c: c["server"]), whole,
                 med(lambda c: (c["playing"] + c["server"]) / c["offline"]), med(lambda c: c["offline"]),
                 med(lambda c: c["rss"])))
        names = sorted({t for c in rows for t in c["threads"]})
        per = {t: statistics.median(c["threads"].get(t, 0.0) for c in rows) for t in names}
        print("      by thread: " + "; ".join("%s %.1f %%" % (t, v) for t, v in
                                             sorted(per.items(), key=lambda kv: -kv[1]) if v >= 0.05))
        servers = sorted({s for c in rows for s in c["per_server"]})
        print("      server by process: " + "; ".join(
            "%s %.1f %%" % (s, statistics.median(c["per_server"].get(s, 0.0) for c in rows)) for s in servers))
    print("load average at end: %s" % load())


if __name__ == "__main__":
    main()
