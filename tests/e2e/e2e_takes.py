#!/usr/bin/env python3
"""Takes on the real desktop: Ctrl+R, play, Ctrl+R leaves a MIDI file in the
music folder with what was played; Ctrl+Shift+S with a name typed into the
save dialog renders it to FLAC that decodes and is heard; a take killed
midway comes back as a file at the next start; SIGTERM saves the take; under
a file-size limit the journal stops at it and the program goes on.
Usage: e2e_takes.py <aurelo binary>"""

import glob
import os
import signal
import sys
import time

import mido

from common import AUDIBLE_RMS, play
from desktop import Desktop, check, sound_stats, wait_for


def read_take(path):
    """(tracks' names, note-ons as (track, tick, note), note-offs, length in ticks)."""
    f = mido.MidiFile(path)
    check(f.type == 1 and f.ticks_per_beat == 480, "a type 1 file at 480 ticks per quarter")
    names, ons, offs, length = [], [], [], 0
    for i, track in enumerate(f.tracks):
        now = 0
        for m in track:
            now += m.time
            if m.type == "track_name":
                names.append(m.name)
            elif m.type == "note_on" and m.velocity > 0:
                ons.append((i, now, m.note))
            elif m.type in ("note_off", "note_on"):
                offs.append((i, now, m.note))
        length = max(length, now)
    return names, ons, offs, length


def main(aurelo):
    with Desktop("takes", aurelo=aurelo) as d:
        music = os.path.join(d.home, "Music", "Aurelo")
        d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)

        d.activate(win)
        d.key("ctrl+r")
        started = time.monotonic()
        stats, moved = play(d, area, seconds=4)
        check(stats["rms"] > AUDIBLE_RMS and moved, "plays while recording (RMS %.4f)" % stats["rms"])
        d.activate(win)
        d.key("ctrl+r")
        stopped = time.monotonic()

        takes = wait_for(lambda: glob.glob(os.path.join(music, "Aurelo-*.mid")), 10, "the take file")
        check(len(takes) == 1, "one take saved in ~/Music/Aurelo (got %s)" % takes)
        check(not glob.glob(os.path.join(music, ".*")), "no journal left after a clean stop")
        names, ons, offs, length = read_take(takes[0])
        check(names[-2:] == ["Left", "Right"], "tracks Left and Right (got %s)" % names)
        check(len(ons) >= 4, "the notes played are in the take (%d note-ons)" % len(ons))
        check(all(t % 120 == 0 for _, t, _ in ons), "note-ons on sixteenths (the 100 ms grid at 150 BPM)")
        check(sorted((k, n) for k, _, n in ons) == sorted((k, n) for k, _, n in offs),
              "every note-on has its note-off")
        # 1200 file ticks a second at 150 BPM. The take counts the instrument's 50 ms ticks,
        # which a busy machine delivers late, never early: it may be shorter
        # than the clock says, never longer (the keys add 0.25 s pauses).
        seconds = length / 1200.0
        wall = stopped - started
        check(0.6 * wall < seconds < wall + 0.5,
              "the take lasts as long as the recording's ticks (%.2f s, %.2f s by the clock)" % (seconds, wall))

        # Save as: the name typed with its extension decides the format.
        out = os.path.join(d.tmp, "typed-take.flac")
        d.activate(win)
        d.key("ctrl+shift+s")
        dialog = wait_for(lambda: d.find_windows("^名前を付けて保存$"), 10, "the save dialog")[0]
        d.activate(dialog)
        d.key("ctrl+a")
        d.xdo("type", "--delay", 20, out)
        time.sleep(0.3)
        d.key("Return")
        wait_for(lambda: os.path.exists(out), 30, "the exported file")
        wait_for(lambda: not d.find_windows("^名前を付けて保存$"), 5, "the dialog to close")
        got = sound_stats(out)
        check(got["seconds"] >= seconds, "the FLAC lasts the take at least (%.2f s)" % got["seconds"])
        check(got["rms"] > AUDIBLE_RMS, "the FLAC is audible (RMS %.4f)" % got["rms"])
        check(d.app.poll() is None, "still running after the export")

        # Killed while recording: the next start turns the journal into a take.
        d.activate(win)
        d.key("ctrl+r")
        play(d, area, seconds=2, seed=9)
        d.app.send_signal(signal.SIGKILL)
        d.wait_exit(d.app)
        check(len(glob.glob(os.path.join(music, ".*"))) == 1, "the killed take's journal is on disk")
        d.start_aurelo()
        recovered = wait_for(lambda: [t for t in glob.glob(os.path.join(music, "Aurelo-*.mid")) if t not in takes],
                             10, "the recovered take")
        _, ons, offs, _ = read_take(recovered[0])
        check(len(ons) >= 1 and len(ons) == len(offs), "the recovered take holds its notes, each ended (%d)" % len(ons))
        check(not glob.glob(os.path.join(music, ".*")), "the journal is gone once recovered")

        # Ended by SIGTERM while recording: the close sequence saves the take.
        win = d.window
        d.activate(win)
        d.key("ctrl+r")
        play(d, d.client_area(win), seconds=2, seed=11)
        before = set(glob.glob(os.path.join(music, "Aurelo-*.mid")))
        d.app.send_signal(signal.SIGTERM)
        check(d.wait_gone(d.app) == 0, "ends with 0 on SIGTERM")
        saved = set(glob.glob(os.path.join(music, "Aurelo-*.mid"))) - before
        check(len(saved) == 1, "the take running at SIGTERM is saved (%s)" % sorted(saved))
        check(not glob.glob(os.path.join(music, ".*")), "and its journal removed")

        # A file-size limit the journal outgrows: a write error, not SIGXFSZ.
        limit = 4096
        p = d.start_aurelo(prefix=["prlimit", "--fsize=%d" % limit])
        win = d.window
        d.activate(win)
        d.key("ctrl+r")
        x, y, w, h = d.client_area(win)
        inner = (x + 10, y + 10, w - 20, h - 20)
        journal = wait_for(lambda: glob.glob(os.path.join(music, ".*.journal")), 10, "the journal")[0]
        for seed in range(60):
            if os.path.getsize(journal) >= limit or p.poll() is not None:
                break
            d.wander(inner, 1.0, seed=100 + seed)
        check(os.path.getsize(journal) >= limit - 16, "the journal reached the limit (%d bytes)"
              % os.path.getsize(journal))
        d.wander(inner, 1.0, seed=200)
        check(p.poll() is None, "still running past the limit (status %s)" % p.poll())
        before = set(glob.glob(os.path.join(music, "Aurelo-*.mid")))
        p.send_signal(signal.SIGTERM)
        check(d.wait_gone(p) == 0, "ends with 0 on SIGTERM")
        saved = set(glob.glob(os.path.join(music, "Aurelo-*.mid"))) - before
        check(len(saved) == 1, "the take, smaller than its journal, is saved (%s)" % sorted(saved))


if __name__ == "__main__":
    main(sys.argv[1])
