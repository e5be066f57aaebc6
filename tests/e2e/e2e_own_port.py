#!/usr/bin/env python3
"""Aurelo's own MIDI port on a private PipeWire desktop: the program's
Midi/Source node "Aurelo" is in the graph beside its audio stream; a JACK
program on the graph (pw-jack with python3-jack-client) connected to it hears
every note-on that a take records, once, and in the take's order; and the
note-ons' frames lie on the tick's grid: the notes of one tick in one frame,
and from tick to tick a whole number of 50 ms steps (2400 frames at 48 kHz)
apart within one frame.
Usage: e2e_own_port.py <aurelo binary> [seconds of play]"""

import glob
import json
import os
import select
import subprocess
import sys
import time

from common import play
from desktop import check, wait_for
from e2e_takes import read_take
from pipewire_desktop import PipeWireDesktop

LISTENER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "jack_midi_listener.py")
STEP = 2400  # frames of one 50 ms tick at the graph's 48 kHz


def nodes(d):
    return [o.get("info", {}).get("props", {}) for o in json.loads(d.run(["pw-dump"]))
            if o.get("type") == "PipeWire:Interface:Node"]


def heard_note_ons(path):
    """(frame, channel, note) of every note-on the listener heard, in order."""
    ons = []
    with open(path) as f:
        for line in f:
            frame, data = line.split()
            b = bytes.fromhex(data)
            if len(b) == 3 and b[0] & 0xF0 == 0x90 and b[2] > 0:
                ons.append((int(frame), b[0] & 0x0F, b[1]))
    return ons


def grid_figures(frames):
    """How far each frame lies from the grid of the first (frames, -1200..1199)."""
    residuals = []
    for f in frames:
        r = (f - frames[0]) % STEP
        residuals.append(r - STEP if r >= STEP // 2 else r)
    return residuals


def run(aurelo, seconds, tick_log=None):
    """The scenario; its figures. tick_log: a file for the program's tick
    times (AURELO_TICK_LOG), written as the program closes at the end."""
    with PipeWireDesktop("own-port", aurelo=aurelo) as d:
        music = os.path.join(d.home, "Music", "Aurelo")
        d.start_aurelo(env=d.env(AURELO_TICK_LOG=tick_log) if tick_log else None)
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)
        ours = [p for p in nodes(d) if p.get("application.name") == "Aurelo"]
        midi = [p for p in ours if p.get("media.class") == "Midi/Source"]
        check(len(midi) == 1 and midi[0].get("node.name") == "Aurelo",
              "the program has one MIDI source node \"Aurelo\" in the graph (%s)" %
              [(p.get("node.name"), p.get("media.class")) for p in ours])

        heard_path = os.path.join(d.tmp, "heard.txt")
        listener = subprocess.Popen(["pw-jack", "/usr/bin/python3", LISTENER, "Aurelo", heard_path],
                                    env=d.env(), stdout=subprocess.PIPE, text=True)
        try:
            ready = select.select([listener.stdout], [], [], 20)[0]
            line = listener.stdout.readline() if ready else ""
            check(line.startswith("ready "), "a JACK listener connects to Aurelo's port (%r)" % line)

            d.activate(win)
            d.key("ctrl+r")
            play(d, area, seconds=seconds)
            d.activate(win)
            d.key("ctrl+r")
            takes = wait_for(lambda: glob.glob(os.path.join(music, "Aurelo-*.mid")), 10, "the take file")
            time.sleep(0.5)
        finally:
            listener.terminate()
            listener.wait(10)

        _, take_ons, _, _ = read_take(takes[0])
        # Tracks Left and Right are channels 0 and 1. The notes of one tick,
        # as a set: the take keeps them by track, the port in the order sent.
        tracks = sorted({k for k, _, _ in take_ons})
        take = {}
        for k, t, n in take_ons:
            take.setdefault(t, []).append((tracks.index(k), n))
        take = [sorted(v) for _, v in sorted(take.items())]
        heard = heard_note_ons(heard_path)
        ticks = {}
        for f, c, n in heard:
            ticks.setdefault(f, []).append((c, n))
        frames = sorted(ticks)
        got = [sorted(ticks[f]) for f in frames]
        check(len(take) >= 4, "the take holds notes (%d ticks with note-ons)" % len(take))
        # The take is a stretch of what the listener heard (it was connected
        # before the take began and after it ended): found tick for tick.
        starts = [i for i in range(len(got) - len(take) + 1) if got[i:i + len(take)] == take]
        check(len(starts) >= 1, "the listener heard every note-on of the take, once and in order "
              "(take %d ticks, heard %d)" % (len(take), len(got)))
        # Each tick's notes share one frame (above); from one tick to the
        # next the frames step by whole ticks of 2400 frames, within one,
        # but where the grid moved: a tick late beyond the delay's margin
        # plays at once, and one earlier than the grid it was placed on moves
        # the grid to it.
        steps = [b - a for a, b in zip(frames, frames[1:])]
        on_grid = [st for st in steps if min(st % STEP, STEP - st % STEP) <= 1]
        check(len(on_grid) >= 0.8 * len(steps),
              "tick to tick, note-ons step by whole ticks within a frame (%d of %d steps; the others %s)"
              % (len(on_grid), len(steps), [st for st in steps if st not in on_grid][:8]))
        res = grid_figures(frames)
        if tick_log:
            d.key("ctrl+q", win=win)
            d.wait_exit(d.app, timeout=20)
        return {"frames": frames,"note_ons": len(heard), "ticks": len(frames), "take_ticks": len(take), "seconds": seconds,
                "steps": len(steps), "steps_on_grid": len(on_grid),
                "residual_min": min(res), "residual_max": max(res)}


def main(aurelo, seconds=4.0):
    figures = run(aurelo, seconds)
    print("own port: %(note_ons)d note-ons in %(ticks)d ticks heard (%(take_ticks)d ticks in the take); "
          "%(steps_on_grid)d of %(steps)d steps whole ticks within a frame; frames off the first one's grid "
          "%(residual_min)d..%(residual_max)d" % figures)


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 4.0)
