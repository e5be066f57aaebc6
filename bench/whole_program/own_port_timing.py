#!/usr/bin/env python3
"""Timing of Aurelo's own MIDI port on a private PipeWire desktop, run by hand:
the scenario of tests/e2e/e2e_own_port.py (a JACK listener through pw-jack
connected to the port, the pointer wandering while a take records) for a
longer stretch. Figures go to stdout:

  - from one tick's note-ons to the next: how many steps are whole ticks
    (2400 frames at 48 kHz) within one frame;
  - the delay from grid point to frame: how far each note-on's frame lies
    from the grid of the steadiest phase, in frames (its spread);
  - side by side, the same for the tick timer itself (the program's tick log,
    which is when the messages were sent): what a port that passes messages
    on at once would show.

  /usr/bin/python3 own_port_timing.py <aurelo> [--seconds N] [--runs N] [--save DIR]

--save keeps each run's tick times and note-on frames in DIR/run<N>.json,
for a closer look at where the grid moved.
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from e2e_own_port import STEP, run  # noqa: E402

TICK_NS = 50_000_000


def phases(values, period):
    """Each value's place in the period, against the earliest place (values
    come late, never early): 0 .. period."""
    raw = [(v - values[0]) % period for v in values]
    # The circular gap: the largest empty stretch of the circle ends at the earliest place.
    ordered = sorted(set(raw))
    gaps = [((ordered[(i + 1) % len(ordered)] - ordered[i]) % period, ordered[(i + 1) % len(ordered)])
            for i in range(len(ordered))]
    start = max(gaps)[1] if len(ordered) > 1 else ordered[0]
    return [(r - start) % period for r in raw]


def pct(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def main():
    args = sys.argv[1:]
    aurelo = args[0]
    seconds = float(args[args.index("--seconds") + 1]) if "--seconds" in args else 20.0
    runs = int(args[args.index("--runs") + 1]) if "--runs" in args else 1
    save = args[args.index("--save") + 1] if "--save" in args else None
    for r in range(runs):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "ticks.txt")
            figures = run(aurelo, seconds, tick_log=log)
            with open(log) as f:
                ticks = [int(line) for line in f if line.strip()]
        frames = figures["frames"]
        if save:
            os.makedirs(save, exist_ok=True)
            with open(os.path.join(save, "run%d.json" % (r + 1)), "w") as f:
                json.dump({"ticks": ticks, "frames": frames}, f)
        note_dev = phases(frames, STEP)  # frames
        tick_dev = phases(ticks, TICK_NS)  # ns
        print("run %d: %.0f s, %d ticks with note-ons heard, %d of %d steps whole ticks within a frame"
              % (r + 1, seconds, len(frames), figures["steps_on_grid"], figures["steps"]))
        steps = [b - a for a, b in zip(frames, frames[1:])]
        off = [(i, st) for i, st in enumerate(steps) if min(st % STEP, STEP - st % STEP) > 1]
        print("  steps not whole ticks (step number from the first: frames): %s"
              % (", ".join("%d: %d" % o for o in off) or "none"))
        print("  note-on frame off the grid (frames): p50 %d  p99 %d  max %d  (spread %d)"
              % (pct(note_dev, 0.5), pct(note_dev, 0.99), max(note_dev), max(note_dev) - min(note_dev)))
        print("  tick timer off its grid (as sent):   p50 %.0f  p99 %.0f  max %.0f frames"
              " (%.2f / %.2f / %.2f ms)"
              % (pct(tick_dev, 0.5) * 48e-6, pct(tick_dev, 0.99) * 48e-6, max(tick_dev) * 48e-6,
                 pct(tick_dev, 0.5) / 1e6, pct(tick_dev, 0.99) / 1e6, max(tick_dev) / 1e6))
        print("  mean note-ons per tick %.2f" % (figures["note_ons"] / max(1, len(frames))))


if __name__ == "__main__":
    main()
