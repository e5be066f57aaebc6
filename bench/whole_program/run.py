#!/usr/bin/env python3
"""Whole-program measurements of aurelo on a throw-away desktop (Xvfb, openbox,
PulseAudio with a null sink), run by hand; figures go to stdout.

  run.py startup <aurelo> <minimal_qt_window> [runs]   process start to window mapped
  run.py cadence <aurelo> [seconds] [runs]             tick intervals, idle and one busy core
  run.py play <aurelo> [seconds] [runs]                CPU and resident memory while playing

Start-up: time from just before the process is started to the MapNotify of its
top-level frame, seen by an X client of our own; the SoundFont is chosen by a
bind mount in a private mount namespace (root), the same wrapper for every variant.
"""

import os
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402
from start_to_window import MapWatch  # noqa: E402

SF2 = "/usr/share/sounds/sf2"


def summary(values, unit="ms", scale=1000.0):
    v = sorted(x * scale for x in values)
    return "min %.1f, median %.1f, max %.1f %s (%d runs)" % (v[0], statistics.median(v), v[-1], unit, len(v))


def wrapped(exe, soundfont):
    mount = "true"
    if soundfont == "TimGM6mb":
        mount = "mount --bind %s/TimGM6mb.sf2 %s/FluidR3_GM.sf2" % (SF2, SF2)
    return ["unshare", "-m", "sh", "-c", mount + ' && exec "$0"', exe]


def startup(aurelo, minimal, runs):
    variants = [("minimal Qt window", minimal, None), ("aurelo, FluidR3_GM", aurelo, "FluidR3_GM"),
                ("aurelo, TimGM6mb", aurelo, "TimGM6mb")]
    with Desktop("bench-startup", aurelo=aurelo) as d:
        watch = MapWatch(d.display)
        results = {name: [] for name, _, _ in variants}
        for i in range(runs + 1):  # the first round warms the page cache and is dropped
            for name, exe, sf in variants:
                for f in os.listdir(d.app_dir):
                    if f != "aurelo":
                        os.unlink(os.path.join(d.app_dir, f))
                watch.drain()
                t0 = time.monotonic()
                p = d.spawn(wrapped(exe if exe != aurelo else d.exe, sf))
                t1 = watch.wait_map(30)
                if t1 is None:
                    raise RuntimeError("no window mapped")
                time.sleep(0.3)
                d._kill(p)
                d.procs.remove(p)
                time.sleep(0.3)
                if i > 0:
                    results[name].append(t1 - t0)
        for name, _, _ in variants:
            print("start to window mapped, %s: %s" % (name, summary(results[name])))


def tick_stats(path):
    with open(path) as f:
        ns = [int(line) for line in f if line.strip()]
    iv = [(b - a) / 1e6 for a, b in zip(ns, ns[1:])]
    dev = sorted(abs(x - 50.0) for x in iv)
    p99 = dev[min(len(dev) - 1, int(0.99 * len(dev)))]
    return len(iv), statistics.mean(iv), p99, max(dev)


def play_session(d, seconds, env=None, sampler=None):
    d.start_aurelo(env=env)
    win = d.window
    time.sleep(0.5)
    area = d.client_area(win)
    stop = threading.Event()
    t = None
    if sampler:
        t = threading.Thread(target=sampler, args=(d.app.pid, stop))
        t.start()
    d.wander((area[0] + 10, area[1] + 10, area[2] - 20, area[3] - 20), seconds)
    stop.set()
    if t:
        t.join()
    d.close_box(win)
    d.wait_gone(d.app, 30)


def spread(values, fmt="%.2f"):
    v = sorted(values)
    return ("min " + fmt + ", median " + fmt + ", max " + fmt) % (v[0], statistics.median(v), v[-1])


def cadence(aurelo, seconds, runs):
    for label, busy in (("idle machine", False), ("one busy core", True)):
        means, p99s, worsts, counts = [], [], [], []
        for _ in range(runs):
            with Desktop("bench-cadence", aurelo=aurelo) as d:
                log = os.path.join(d.tmp, "ticks.txt")
                hog = None
                if busy:
                    hog = d.spawn([sys.executable, "-c", "while True: pass"])
                play_session(d, seconds, env=d.env(AURELO_TICK_LOG=log))
                if hog:
                    d._kill(hog)
                n, mean, p99, worst = tick_stats(log)
            counts.append(n)
            means.append(mean)
            p99s.append(p99)
            worsts.append(worst)
        print("tick cadence, %s, playing, %d runs of %d intervals: mean interval %s ms; "
              "p99 |interval - 50 ms| %s ms; worst %s ms"
              % (label, runs, min(counts), spread(means, "%.3f"), spread(p99s), spread(worsts)))


def proc_times(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def play(aurelo, seconds, runs):
    shares, pulses, rss_lo, rss_hi, firsts, lasts = [], [], [], [], [], []
    for _ in range(runs):
        samples = []
        cpu = {}

        def sampler(pid, stop):
            c0, t0 = proc_times(pid), time.monotonic()
            while not stop.wait(1.0):
                samples.append(proc_rss_mb(pid))
            cpu["share"] = (proc_times(pid) - c0) / (time.monotonic() - t0)

        with Desktop("bench-play", aurelo=aurelo) as d:
            pulse = d.procs[-1].pid
            p0 = proc_times(pulse)
            t0 = time.monotonic()
            play_session(d, seconds, sampler=sampler)
            pulses.append((proc_times(pulse) - p0) / (time.monotonic() - t0) * 100)
        shares.append(cpu["share"] * 100)
        tenth = max(1, len(samples) // 10)
        rss_lo.append(min(samples))
        rss_hi.append(max(samples))
        firsts.append(statistics.mean(samples[:tenth]))
        lasts.append(statistics.mean(samples[-tenth:]))
    print("playing %d s, %d runs: aurelo (program and built-in synth) CPU %s %% of one core; "
          "PulseAudio %s %%" % (seconds, runs, spread(shares, "%.1f"), spread(pulses, "%.1f")))
    print("resident memory of aurelo: lowest %s MB; highest %s MB; mean of the first tenth %s MB; "
          "of the last tenth %s MB" % (spread(rss_lo, "%.1f"), spread(rss_hi, "%.1f"),
                                        spread(firsts, "%.1f"), spread(lasts, "%.1f")))


def main():
    cmd = sys.argv[1]
    if cmd == "startup":
        startup(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]),
                int(sys.argv[4]) if len(sys.argv) > 4 else 7)
    elif cmd == "cadence":
        cadence(os.path.abspath(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 30,
                int(sys.argv[4]) if len(sys.argv) > 4 else 3)
    elif cmd == "play":
        play(os.path.abspath(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 60,
             int(sys.argv[4]) if len(sys.argv) > 4 else 3)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
