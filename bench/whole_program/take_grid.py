#!/usr/bin/env python3
"""Takes that line up, in the whole program, run by hand: for each tempo the
program starts at (the settings' Tempo) on a throw-away desktop (Xvfb, openbox,
PulseAudio with a null sink), a take is recorded with Ctrl+R while the pointer
wanders; halfway through, four taps on T set another tempo and Ctrl+Up moves
the key. The take file is read with mido and every note-on is looked at
against the sixteenths of the tempo in force where it lies (the file's own
tempo events). Figures go to stdout.

  take_grid.py <aurelo> [--seconds N] [--tempos 90,120,150] [--tap-to BPM]
"""

import glob
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop, wait_for  # noqa: E402

import mido  # noqa: E402  (Debian's python3-mido: run with /usr/bin/python3)


def read(path):
    f = mido.MidiFile(path)
    tempos, ons = [], []
    for track in f.tracks:
        now = 0
        for m in track:
            now += m.time
            if m.type == "set_tempo":
                tempos.append((now, m.tempo))
            elif m.type == "note_on" and m.velocity > 0:
                ons.append(now)
    return f.ticks_per_beat, sorted(tempos), ons, f.length


def one(exe, bpm, seconds, tap_to):
    with Desktop("bench-take-grid", aurelo=exe) as d:
        d.write_ini("[Sound]\nTempo=%d\n" % bpm)
        d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)
        rect = (area[0] + 10, area[1] + 10, area[2] - 20, area[3] - 20)
        d.activate(win)
        d.key("ctrl+r")
        started = time.monotonic()
        d.wander(rect, seconds / 2)
        d.activate(win)
        # On a beat of the tempo tapped to, whatever a key press costs.
        first = time.monotonic() + 0.2
        for k in range(4):
            time.sleep(max(0.0, first + k * 60.0 / tap_to - time.monotonic()))
            d.key("t")
        d.key("ctrl+Up")
        d.wander(rect, seconds / 2, seed=2)
        d.activate(win)
        d.key("ctrl+r")
        wall = time.monotonic() - started
        music = os.path.join(d.home, "Music", "Aurelo")
        take = wait_for(lambda: glob.glob(os.path.join(music, "Aurelo-*.mid")), 10, "the take file")[0]
        ppq, tempos, ons, length = read(take)
        d.close_box(win)
        d.wait_gone(d.app, 30)
        ini = d.read_ini()
    sixteenth = ppq // 4
    on_grid = sum(1 for t in ons if t % sixteenth == 0)
    return {"tempos": tempos, "notes": len(ons), "on_grid": on_grid, "length": length, "wall": wall, "ini": ini}


def main():
    args = sys.argv[1:]
    seconds, tempos, tap_to = 20, [90, 120, 150], 100
    if "--seconds" in args:
        i = args.index("--seconds")
        seconds = int(args[i + 1])
        del args[i:i + 2]
    if "--tempos" in args:
        i = args.index("--tempos")
        tempos = [int(v) for v in args[i + 1].split(",")]
        del args[i:i + 2]
    if "--tap-to" in args:
        i = args.index("--tap-to")
        tap_to = int(args[i + 1])
        del args[i:i + 2]
    exe = os.path.abspath(args[0])
    for bpm in tempos:
        r = one(exe, bpm, seconds, tap_to)
        shown = ", ".join("%d BPM at tick %d" % (round(60e6 / t), at) for at, t in r["tempos"])
        print("%d BPM: %d note-ons, %d on sixteenths (%.1f %%); tempo events: %s; "
              "file %.2f s for %.2f s recorded; saved %s" % (bpm, r["notes"], r["on_grid"],
                                                  100.0 * r["on_grid"] / max(1, r["notes"]), shown,
                                                  r["length"], r["wall"],
                                                  ["%s=%s" % kv for section, keys in r["ini"] if section == "Sound"
                                                   for kv in keys if kv[0] in ("Tempo", "Transpose")]),
              flush=True)


if __name__ == "__main__":
    main()
