#!/usr/bin/env python3
"""MIDI clock on Aurelo's own port on a private PipeWire desktop, run by hand.
The program starts with a tempo and clock out in its settings file; a JACK
listener through pw-jack is connected to the port while the pointer wanders
(as the e2e scenarios play), and the program is closed at the end, so that
its Stop is heard too. Figures go to stdout:

  - clock intervals (0xF8 to 0xF8) in frames against the nominal one
    (a third of a tick: 1000 frames at 120 BPM and 48 kHz): the deviation's
    min / max / p99 and the spread (max - min), over the whole run and
    without the one interval where the clock moves onto the notes' grid
    (the clock runs from its Start before the first note is placed);
  - every interval off the nominal by more than a frame, with its frames
    and its time from Start;
  - note-ons: the share whose distance from the first note-on is a whole
    number of ticks within one frame (and from the first one after the
    clock's move), the share that fall on a clock, and where the notes'
    grid itself moved;
  - Start, Continue and Stop counts; where the graph's frame count went
    back (the graph took another driver), what came after is only counted.

  /usr/bin/python3 clock_timing.py <aurelo> [--bpm N] [--seconds N] [--runs N] [--rate HZ] [--keep PREFIX]

At the end: in how many runs the Stop at close reached the listener (after
the last clock).

--keep writes what the listener heard, "frame hex-bytes" a line, to PREFIX-<run>.txt.
"""

import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from common import play  # noqa: E402
from desktop import check  # noqa: E402
from e2e_own_port import LISTENER, nodes  # noqa: E402
from pipewire_desktop import PipeWireDesktop  # noqa: E402

CLOCK, START, CONTINUE, STOP = 0xF8, 0xFA, 0xFB, 0xFC


def heard_events(path):
    """(frame, bytes) of everything the listener heard, in order."""
    out = []
    with open(path) as f:
        for line in f:
            frame, data = line.split()
            out.append((int(frame), bytes.fromhex(data)))
    return out


def run(aurelo, bpm, seconds):
    """Plays for seconds at bpm with the clock on; what the listener heard."""
    with PipeWireDesktop("clock-timing", aurelo=aurelo) as d:
        d.write_ini("[Sound]\nTempo=%d\nMidiClock=1\n" % bpm)
        d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)
        midi = [p for p in nodes(d)
                if p.get("application.name") == "Aurelo" and p.get("media.class") == "Midi/Source"]
        check(len(midi) == 1, "the program has its MIDI source node in the graph")
        heard_path = os.path.join(d.tmp, "heard.txt")
        listener = subprocess.Popen(["pw-jack", "/usr/bin/python3", LISTENER, "Aurelo", heard_path],
                                    env=d.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            ready = select.select([listener.stdout], [], [], 20)[0]
            line = listener.stdout.readline() if ready else ""
            check(line.startswith("ready "), "a JACK listener connects to Aurelo's port (%r)" % line)
            d.activate(win)
            play(d, area, seconds=seconds)
            d.activate(win)
            d.key("ctrl+q", win=win)
            d.wait_exit(d.app, timeout=20)
            time.sleep(0.3)
        finally:
            listener.terminate()
            _, err = listener.communicate(timeout=10)
        return heard_events(heard_path), err.strip()


def pct(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def circular(r, period):
    """A residual modulo period, as -period/2 .. period/2."""
    r %= period
    return r - period if r > period / 2 else r


def deviation_line(name, devs):
    if not devs:
        return "  %s: no intervals" % name
    absd = [abs(x) for x in devs]
    return ("  %s: %d intervals, deviation min %+.2f max %+.2f p99(|dev|) %.2f frames, spread %.2f frames"
            % (name, len(devs), min(devs), max(devs), pct(absd, 0.99), max(devs) - min(devs)))


def heard_stop(events):
    """A Stop came after the last clock: the close's Stop reached the listener."""
    last_clock = max((k for k, (_, b) in enumerate(events) if b == bytes([CLOCK])), default=-1)
    return any(b == bytes([STOP]) for _, b in events[last_clock + 1:])


def report(events, bpm, rate, seconds, err):
    # Frames count on one driver's clock: where the count went back (the
    # graph moved to another driver), what follows is counted but not timed.
    back = [(k, events[k - 1][0], events[k][0]) for k in range(1, len(events)) if events[k][0] < events[k - 1][0]]
    after = events[back[0][0]:] if back else []
    events = events[:back[0][0]] if back else events
    nominal = 7500.0 / bpm / 3 * rate / 1000  # frames of one clock
    tick = 3 * nominal
    clocks = [f for f, b in events if b == bytes([CLOCK])]
    starts = [f for f, b in events if b == bytes([START])]
    stops = [f for f, b in events if b == bytes([STOP])]
    conts = [f for f, b in events if b == bytes([CONTINUE])]
    ons = [f for f, b in events if len(b) == 3 and b[0] & 0xF0 == 0x90 and b[2] > 0]
    origin = starts[0] if starts else (clocks[0] if clocks else 0)

    def at(frame):
        return "frame %d (%.3f s after Start)" % (frame, (frame - origin) / rate)

    print("%d BPM, %.0f s: nominal clock %.3f frames, tick %.3f frames at %d Hz" % (bpm, seconds, nominal, tick, rate))
    print("  Start %d  Continue %d  Stop %d  clocks %d  note-ons %d%s"
          % (len(starts), len(conts), len(stops), len(clocks), len(ons), ("  (listener: %s)" % err) if err else ""))
    for _, a, b in back:
        print("  the graph's frame count went back from %d to %d (a new driver)" % (a, b))
    if after:
        print("  heard after it: %s" % ", ".join(
            "%d x %s" % (n, name) for name, n in (
                ("Stop", sum(1 for _, b in after if b == bytes([STOP]))),
                ("clock", sum(1 for _, b in after if b == bytes([CLOCK]))),
                ("other", sum(1 for _, b in after if b[0] not in (STOP, CLOCK)))) if n))
    if starts and clocks:
        print("  Start at %s, first clock %+d frames from it, Stop at %s"
              % (at(starts[0]), clocks[0] - starts[0], at(stops[-1]) if stops else "-"))
    if len(clocks) < 2:
        print("  too few clocks to measure")
        return
    intervals = [(a, b, b - a) for a, b in zip(clocks, clocks[1:])]
    devs = [iv - nominal for _, _, iv in intervals]
    print(deviation_line("whole run", devs))

    # The clock's move onto the notes' grid: the first interval off the
    # nominal whose end lies on the lattice of the note-on nearest to it
    # (within a tick either side).
    moved = None
    for i, (a, b, iv) in enumerate(intervals):
        if abs(iv - nominal) <= 1 or not ons:
            continue
        near = min(ons, key=lambda f: abs(f - b))
        if abs(near - b) <= tick + 1 and abs(circular(near - b, nominal)) <= 1:
            moved = i
            break
    if moved is not None:
        a, b, iv = intervals[moved]
        print("  onto the notes' grid: interval %d, %s .. %d, %d frames (%+.2f); first note-on at %s"
              % (moved, at(a), b, iv, iv - nominal, at(ons[0])))
        print(deviation_line("without it", devs[:moved] + devs[moved + 1:]))
    else:
        print("  onto the notes' grid: no interval (the clock was on the first note-on's lattice from its start)")
        print(deviation_line("without it", devs))
    off = [(i, a, b, iv) for i, (a, b, iv) in enumerate(intervals) if abs(iv - nominal) > 1 and i != moved]
    if off:
        print("  intervals off the nominal by more than a frame (besides the move): %d" % len(off))
        for i, a, b, iv in off[:12]:
            print("    #%d  %s .. %d: %d frames (%+.2f)" % (i, at(a), b, iv, iv - nominal))
    # The clock's own lattice over the run: how far the clocks after the
    # move lie from the lattice through the first of them (drift shows here).
    after = clocks[moved + 1:] if moved is not None else clocks
    lat = [circular(c - after[0], nominal) for c in after]
    print("  clocks after the move off the lattice through the first of them: min %+.2f max %+.2f frames"
          % (min(lat), max(lat)))

    if ons:
        on_tick = [abs(circular(f - ons[0], tick)) <= 1 for f in ons]
        # The same from the first note-on on the clock's lattice after its
        # move: the note-ons of the node's first cycle (sent before it ran)
        # come at once, off the grid that follows.
        settled = [f for f in ons if f >= (intervals[moved][1] if moved is not None else clocks[0]) - 1]
        if settled:
            ok = [abs(circular(f - settled[0], tick)) <= 1 for f in settled]
            print("  note-ons from the clock's start or move on, on whole ticks from the first of them: %d of %d (%.1f %%)"
                  % (sum(ok), len(settled), 100.0 * sum(ok) / len(settled)))
        clock_set = set(clocks)
        exact = [f in clock_set for f in ons]
        near = [any(f + k in clock_set for k in (-1, 0, 1)) for f in ons]
        print("  note-ons on whole ticks from the first (within 1 frame): %d of %d (%.1f %%)"
              % (sum(on_tick), len(ons), 100.0 * sum(on_tick) / len(ons)))
        print("  note-ons on a clock: %d of %d exactly (%.1f %%), %d within 1 frame (%.1f %%)"
              % (sum(exact), len(ons), 100.0 * sum(exact) / len(ons), sum(near), 100.0 * sum(near) / len(ons)))
        # Where the notes' grid itself moved: from one note-on frame to the
        # next, a step that is no whole number of ticks.
        frames = sorted(set(ons))
        jumps = [(a, b) for a, b in zip(frames, frames[1:]) if abs(circular(b - a, tick)) > 1]
        print("  notes' grid moves (note-on to note-on not whole ticks): %d" % len(jumps))
        for a, b in jumps[:8]:
            print("    %s .. %d: %d frames (%+.2f ticks off)" % (at(a), b, b - a, circular(b - a, tick) / tick))


def main():
    args = sys.argv[1:]
    aurelo = args[0]

    def opt(name, default, kind):
        return kind(args[args.index(name) + 1]) if name in args else default

    bpm = opt("--bpm", 120, int)
    seconds = opt("--seconds", 60.0, float)
    runs = opt("--runs", 1, int)
    rate = opt("--rate", 48000, int)
    keep = opt("--keep", None, str)
    stopped = 0
    for r in range(runs):
        events, err = run(aurelo, bpm, seconds)
        if keep:
            with open("%s-%d.txt" % (keep, r + 1), "w") as f:
                f.writelines("%d %s\n" % (frame, b.hex()) for frame, b in events)
        print("run %d:" % (r + 1), end=" ")
        report(events, bpm, rate, seconds, err)
        stopped += heard_stop(events)
    print("the Stop at close reached the listener in %d of %d runs" % (stopped, runs))


if __name__ == "__main__":
    main()
