#!/usr/bin/env python3
"""Timing of the real program on Aurelo's own ALSA sequencer port, run by hand,
in the virtual machine of scripts/vm (the only place here with a sequencer;
software emulation, so noisier than a real machine). Per run: Xvfb, the
program playing its own MIDI port alone with MIDI clock on at a given tempo,
the pointer wandering over the window, and bench's alsa_listener subscribed
to "Aurelo:0", which stamps what arrives with the sequencer's own time (its
port's queue), so the listener's wake-up is not what is measured. Figures per
run, in ms:

  - note-ons off the fitted grid of the tick (least squares over the run):
    |residual| p50 / p99 / max;
  - the clock's intervals: |interval - tick/3| p50 / p99 / max.

Several programs (label=path) run in one VM session, interleaved, so their
figures come from the same conditions:

  python3 alsa_program_timing.py <build folder> before=/work/before/build/aurelo \\
      after=build/aurelo [--seconds 20] [--bpm 150 --bpm 120] [--rounds 2]
"""

import argparse
import os
import shlex
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))


def pct(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * (len(s) - 1) + 0.5))] if s else float("nan")


def grid_residuals(times, period):
    """|t - fitted grid| of each time (ns), the grid's step fixed near period
    and fitted with its phase by least squares; in ms."""
    n = [round((t - times[0]) / period) for t in times]
    # Each tick's notes share a slot; the fit goes through every note.
    mn, mt = statistics.fmean(n), statistics.fmean(times)
    var = sum((a - mn) ** 2 for a in n)
    slope = sum((a - mn) * (t - mt) for a, t in zip(n, times)) / var if var else period
    return [abs(t - (mt + slope * (a - mn))) / 1e6 for a, t in zip(n, times)]


def detail(ons, ticks, offset, tick, res):
    """The window's ticks (its log, when they were sent) beside the note-ons:
    how late each tick was against the earliest phase, and for each note-on
    far off the grid, how late its tick was."""
    ticks = [t - offset for t in ticks]
    base = ticks[0]
    phase = [(t - base) % tick for t in ticks]
    late = [p - min(phase) for p in phase]
    print("  ticks %d, late against the earliest: p50 %.3f p99 %.3f max %.3f ms"
          % (len(ticks), pct(late, 0.5) / 1e6, pct(late, 0.99) / 1e6, max(late) / 1e6))
    for t, r in zip(ons, res):
        if r > 2.0:
            # Its tick: the nearest (the log takes the time after the tick's work).
            i = min(range(len(ticks)), key=lambda k: abs(ticks[k] - t))
            print("  note-on at %.3f s off %.3f ms: its tick logged %.3f ms before it, %.3f ms late"
                  % ((t - ons[0]) / 1e9, r, (t - ticks[i]) / 1e6, late[i] / 1e6))


def inside(args):
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    from desktop import Desktop, wait_for  # noqa: E402

    for rnd in range(args.rounds):
        for bpm in args.bpm:
            for label, exe in args.program:
                tick = 7.5e9 / bpm
                with Desktop("alsa-timing", aurelo=exe, audio=False, wm=False) as d:
                    d.write_ini("[Sound]\nDriverName=aurelo:own-port\nTempo=%d\nMidiClock=1\n" % bpm)
                    heard = os.path.join(d.tmp, "heard.txt")
                    out = open(heard, "w")
                    listener = subprocess.Popen([args.listener, "Aurelo:0", "60"], stdout=out,
                                                stderr=subprocess.STDOUT)
                    out.close()
                    try:
                        ticks_path = os.path.join(d.tmp, "ticks.txt")
                        d.start_aurelo(env=d.env(AURELO_TICK_LOG=ticks_path), wait_window=True)
                        wait_for(lambda: open(heard).read().startswith("ready"), 60, "the listener")
                        x, y, w, h = d.geometry(d.window)
                        # One xdotool for the whole stroke: a process per move
                        # would load the emulated machine more than the program.
                        import math
                        steps = int(args.seconds / 0.03)
                        cmd = []
                        for i in range(steps):
                            t = i * 0.03
                            px = x + w / 2 + (w / 2 - 20) * math.sin(0.7 * t * 6)
                            py = y + h / 2 + (h / 2 - 40) * math.sin(0.45 * t * 6 + 1)
                            cmd += ["mousemove", str(int(px)), str(int(py)), "sleep", "0.03"]
                        d.run(["xdotool"] + cmd, timeout=args.seconds * 4 + 30)
                        d.app.send_signal(signal.SIGTERM)
                        d.wait_exit(d.app, timeout=30)
                        time.sleep(0.3)
                    finally:
                        d.failed = d.failed or args.keep
                        listener.send_signal(signal.SIGTERM)
                        listener.wait(10)
                    log = d.log(d.app)
                    ons, clocks, stops, offset = [], [], 0, 0
                    try:
                        with open(ticks_path) as f:
                            ticks = [int(v) for v in f if v.strip()]
                    except OSError:
                        ticks = []
                    with open(heard) as f:
                        for line in f:
                            p = line.split()
                            if p[0] == "ready" and len(p) > 1:
                                offset = int(p[1])
                            elif p[0] == "on":
                                ons.append(int(p[3]))
                            elif p[0] == "clock":
                                clocks.append(int(p[1]))
                            elif p[0] == "stop":
                                stops += 1
                # The first second aside: the port's grid and clock settle there.
                if len(ons) < 3 or len(clocks) < 3:
                    print("run %d %d BPM %s: too little heard (%d note-ons, %d clocks): %s"
                          % (rnd + 1, bpm, label, len(ons), len(clocks), log), flush=True)
                    continue
                t0 = ons[0] + 1e9
                ons = [t for t in ons if t >= t0]
                clocks = [t for t in clocks if t >= t0]
                res = grid_residuals(ons, tick) if len(ons) > 2 else []
                dev = [abs((b - a) - tick / 3) / 1e6 for a, b in zip(clocks, clocks[1:])]
                if args.detail and ticks:
                    detail(ons, ticks, offset, tick, res)
                print("run %d %d BPM %-8s note-ons %4d off grid p50 %.3f p99 %.3f max %.3f ms | "
                      "clocks %4d |interval-%.3f| p50 %.3f p99 %.3f max %.3f ms | stop %d"
                      % (rnd + 1, bpm, label, len(ons), pct(res, 0.5), pct(res, 0.99), max(res, default=0),
                         len(clocks), tick / 3e6, pct(dev, 0.5), pct(dev, 0.99), max(dev, default=0), stops),
                      flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", help="the build folder with alsa_listener")
    parser.add_argument("program", nargs="+", help="label=path of a built aurelo")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--bpm", type=int, action="append")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--detail", action="store_true", help="the ticks' lateness, and note-ons far off the grid")
    parser.add_argument("--keep", action="store_true", help="keep each run's folder (in the VM)")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--listener", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.bpm = args.bpm or [150, 120]
    args.program = [tuple(p.split("=", 1)) if "=" in p else (os.path.basename(p), p) for p in args.program]
    args.program = [(label, os.path.abspath(path)) for label, path in args.program]
    if args.inside:
        return inside(args)
    listener = os.path.join(os.path.abspath(args.build), "alsa_listener")
    command = ["/usr/bin/python3", os.path.abspath(__file__), "--inside", "--listener", listener,
               "--seconds", str(args.seconds), "--rounds", str(args.rounds), args.build]
    for b in args.bpm:
        command += ["--bpm", str(b)]
    if args.detail:
        command.append("--detail")
    command += ["%s=%s" % p for p in args.program]
    runs = args.rounds * len(args.bpm) * len(args.program)
    env = dict(os.environ, AURELO_VM_TIMEOUT=str(int(120 + runs * (args.seconds * 4 + 60))))
    run = subprocess.run([os.path.join(ROOT, "scripts", "vm", "run-in-vm"), shlex.join(command)],
                         capture_output=True, text=True, env=env)
    sys.stdout.write(run.stdout)
    if run.returncode != 0:
        sys.stderr.write(run.stderr[-3000:])
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
