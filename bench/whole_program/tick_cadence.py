#!/usr/bin/env python3
"""Tick cadence of the real program on a real X server.

Starts aurelo under Xvfb + openbox (+ PulseAudio with a null sink, so the
built-in synthesizer plays), lets the pointer wander over the window for a
little more than 400 ticks, closes the window and reads the tick timestamps
the program wrote (AURELO_TICK_LOG). Prints mean and p99 of |interval - tick|,
and how far the ticks stray from the tick's grid of the first tick measured
(a stall of the window's thread may shift the timer's phase for good). The
tick is 50 ms at the default tempo; --tempo BPM sets the program's tempo (a
tick of 7500 / BPM ms: 62.5 ms at 120, which no whole-millisecond timer
interval is).

    tick_cadence.py path/to/aurelo [--ticks 400] [--shot out.png] [--ini TEXT] [--still] [--tempo BPM]
"""
import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import desktop  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("aurelo")
    ap.add_argument("--ticks", type=int, default=400)
    ap.add_argument("--shot", help="PNG of the whole screen taken while playing")
    ap.add_argument("--ini", help="settings file text to start with")
    ap.add_argument("--still", action="store_true",
                    help="leave the pointer at the centre (no xdotool processes meanwhile)")
    ap.add_argument("--tempo", type=int, default=150, help="beats per minute (the settings' Tempo)")
    args = ap.parse_args()
    tick = 7500.0 / args.tempo
    ini = args.ini.replace("\\n", "\n") if args.ini else ""
    if args.tempo != 150:
        ini = (ini or "") + "\n[Sound]\nTempo=%d\n" % args.tempo

    with desktop.Desktop("cadence", aurelo=args.aurelo, screen=(1280, 1024)) as d:
        if ini:
            d.write_ini(ini)
        log = os.path.join(d.tmp, "ticks.txt")
        p = d.start_aurelo(env=d.env(AURELO_TICK_LOG=log))
        area = d.client_area(d.window, background=(0, 0, 0)) if not args.ini else d.geometry(d.window)
        seconds = args.ticks * tick / 1000 + 2.0
        half = seconds / 2
        play = (lambda s, seed: time.sleep(s)) if args.still else (lambda s, seed: d.wander(area, s, seed=seed))
        play(half, 7)
        if args.shot:
            d.run(["import", "-window", "root", args.shot])
        play(seconds - half, 8)
        d.close_box(d.window)
        code = d.wait_gone(p, 20)
        # The program's own report of the stalls it saw, with their times.
        stall_lines = [line for line in d.log(p).splitlines() if "stalled" in line or "stalls more" in line]
        with open(log) as f:
            stamps = [int(line) for line in f if line.strip()]

    if code != 0:
        print("aurelo ended with status", code)
        return 1
    # Skip the first ticks: the window is still being framed and painted.
    stamps = stamps[5:5 + args.ticks + 1]
    intervals = [(b - a) / 1e6 for a, b in zip(stamps, stamps[1:])]
    dev = sorted(abs(i - tick) for i in intervals)
    p99 = dev[min(len(dev) - 1, int(len(dev) * 0.99))]
    print("intervals: %d" % len(intervals))
    print("mean interval: %.3f ms" % (sum(intervals) / len(intervals)))
    print("mean |interval - %.1f ms|: %.3f ms" % (tick, sum(dev) / len(dev)))
    print("p99 |interval - %.1f ms|: %.3f ms" % (tick, p99))
    print("max |interval - %.1f ms|: %.3f ms" % (tick, dev[-1]))
    # How far the ticks stray from one grid of the tick: the one most of them
    # lie on (a stall may move the timer's phase for good, or for a while).
    phases = [((t - stamps[0]) / 1e6) % tick for t in stamps]

    def off(x, c):
        d = abs(x - c) % tick
        return min(d, tick - d)

    best = max(phases, key=lambda c: sum(1 for x in phases if off(x, c) <= 3.0))
    dist = sorted(off(x, best) for x in phases)
    print("off the best grid: p50 %.3f ms, p99 %.3f ms, max %.3f ms, %d of %d ticks over 3 ms"
          % (dist[len(dist) // 2], dist[min(len(dist) - 1, int(len(dist) * 0.99))], dist[-1],
             sum(1 for x in dist if x > 3.0), len(dist)))
    stalls = sum(1 for i in intervals if i > tick + 20.0)
    print("stalls over 20 ms: %d" % stalls)
    for line in stall_lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
