"""Take files as an independent reader (mido) sees them, file naming, and a
journal left by a recording process killed with SIGKILL.

Run: /usr/bin/python3 test_takes.py <capture_probe>
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import mido

PROBE = None
TICK = 50_000  # us
WALL = 1_700_000_000  # 2023-11-14 22:13:20 UTC
ENV = dict(os.environ, TZ="JST-9")  # local time is what names the file
NAME = "Aurelo-20231115-071320"


def write_text(path, text="somebody else's file\n"):
    with open(path, "w") as f:
        f.write(text)


def run(mode, target, script, memory=None):
    """memory: an address-space limit in bytes for the probe."""
    limit = (lambda: resource.setrlimit(resource.RLIMIT_AS, (memory, memory))) if memory else None
    return subprocess.run([PROBE, mode, target], input=script, text=True, capture_output=True,
                          env=ENV, timeout=30, preexec_fn=limit)


def timeline(track):
    """(absolute tick, message) pairs, meta messages as (type, value)."""
    out, now = [], 0
    for m in track:
        now += m.time
        if m.is_meta:
            value = {"track_name": "name", "set_tempo": "tempo"}.get(m.type)
            out.append((now, m.type, getattr(m, value) if value else None))
        else:
            out.append((now, m.bytes()))
    return out


# A take with notes on both columns, a sound-dialog change between ticks, a
# device switch (all notes off and programs on all 16 channels, then volume and
# pan), a retriggered key and notes still sounding at the stop.
SCRIPT = "\n".join([
    f"start {100 * TICK} {WALL} 12 100 32 115 100 96",
    f"add {102 * TICK} 503c90",          # ch0 key 60
    f"add {102 * TICK} 404891",          # ch1 key 72
    f"add {104 * TICK} 3c90",            # ch0 key 60 off (velocity 0)
    f"add {104 * TICK + 12_345} 0dc1",   # ch1 program 13, off the grid
    f"add {106 * TICK} 604891",          # ch1 key 72 again while sounding
    *[f"add {107 * TICK} 7b{0xB0 + c:02x}" for c in range(16)],   # device switch
    *[f"add {107 * TICK} {p:02x}{0xC0 + c:02x}" for c, p in enumerate([12, 13] + [0] * 14)],
    f"add {107 * TICK} 5007b0", f"add {107 * TICK} 5007b1",
    f"add {107 * TICK} 200ab0", f"add {107 * TICK} 600ab1",
    f"add {108 * TICK} 483e90",          # ch0 key 62, still sounding at the stop
    f"add {108 * TICK + 7_000} 3e1f90",  # not a note-off: ch0 key 31... velocity 0x3e
    f"stop {111 * TICK}",
]) + "\n"

# 60 file ticks per 50 ms tick (a take without a tempo is taken at 150 BPM);
# times from the take's start (tick 100).
EXPECTED_LEFT = [
    (0, [0xC0, 12]), (0, [0xB0, 7, 100]), (0, [0xB0, 10, 32]),
    (120, [0x90, 60, 80]),
    (240, [0x80, 60, 64]),
    (420, [0xB0, 123, 0]), (420, [0xC0, 12]), (420, [0xB0, 7, 80]), (420, [0xB0, 10, 32]),
    (480, [0x90, 62, 72]),
    (488, [0x90, 31, 62]),              # 7 ms -> 8.4 file ticks -> 8
    (660, [0x80, 31, 64]), (660, [0x80, 62, 64]),  # ended at the stop, key order
]
EXPECTED_RIGHT = [
    (0, [0xC1, 115]), (0, [0xB1, 7, 100]), (0, [0xB1, 10, 96]),
    (120, [0x91, 72, 64]),
    (255, [0xC1, 13]),                  # 212.345 ms -> 254.81 file ticks -> 255
    (360, [0x81, 72, 64]), (360, [0x91, 72, 96]),  # retrigger: its note-off first
    (420, [0x81, 72, 64]), (420, [0xB1, 123, 0]),  # all notes off ends the key first
    (420, [0xC1, 13]), (420, [0xB1, 7, 80]), (420, [0xB1, 10, 96]),
]


class MidiFile(unittest.TestCase):
    def test_round_trip_through_an_independent_reader(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "take.mid")
            r = run("write", path, SCRIPT)
            self.assertEqual(r.returncode, 0, r.stderr)
            # Read as Latin-1, as the format's readers take text by default.
            f = mido.MidiFile(path, charset="latin1")
            self.assertEqual((f.type, f.ticks_per_beat, len(f.tracks)), (1, 480, 3))
            conductor, left, right = (timeline(t) for t in f.tracks)
            self.assertIn((0, "track_name", "take"), conductor)
            self.assertIn((0, "set_tempo", 400000), conductor)
            self.assertEqual(conductor[-1], (660, "end_of_track", None))
            self.assertEqual(left[0], (0, "track_name", "Left"))
            self.assertEqual(right[0], (0, "track_name", "Right"))
            self.assertEqual(left[1:-1], EXPECTED_LEFT)
            self.assertEqual(right[1:-1], EXPECTED_RIGHT)
            self.assertEqual(left[-1], (660, "end_of_track", None))
            self.assertEqual(right[-1], (660, "end_of_track", None))
            # Every note-on has its note-off, on the same track.
            for track in (left, right):
                sounding = {}
                for event in track:
                    if len(event) == 2 and event[1][0] & 0xF0 == 0x90 and event[1][2]:
                        self.assertNotIn(event[1][1], sounding)
                        sounding[event[1][1]] = event[0]
                    elif len(event) == 2 and event[1][0] & 0xF0 == 0x80:
                        del sounding[event[1][1]]
                self.assertEqual(sounding, {})
            self.assertAlmostEqual(f.length, 11 * 0.05, places=6)

    def test_saved_takes_are_named_by_their_start_and_never_overwritten(self):
        with tempfile.TemporaryDirectory() as d:
            folder = os.path.join(d, "Music", "Aurelo")  # made when missing
            paths = []
            for _ in range(3):
                r = run("save", folder, SCRIPT)
                self.assertEqual(r.returncode, 0, r.stderr)
                paths.append(r.stdout.strip())
            self.assertEqual([os.path.basename(p) for p in paths],
                             [NAME + ".mid", NAME + "-2.mid", NAME + "-3.mid"])
            self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(p) for p in paths))
            f = mido.MidiFile(paths[0])
            self.assertEqual(f.tracks[0][0].name, NAME)


def start_recorder(folder, lines):
    proc = subprocess.Popen([PROBE, "record", folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, env=ENV)
    for line in lines:
        proc.stdin.write(line + "\n")
        proc.stdin.flush()
        assert proc.stdout.readline().strip() == "ok"
    return proc


class Journal(unittest.TestCase):
    LINES = [
        f"start {10 * TICK} {WALL} 0 90 64 0 90 64",
        f"add {12 * TICK} 503c90",
        f"add {14 * TICK} 404891",
        f"add {16 * TICK} 3c90",
        f"add {18 * TICK} 304091",
    ]

    def test_a_killed_recording_is_recovered_once(self):
        for torn in (False, True):
            with self.subTest(torn=torn), tempfile.TemporaryDirectory() as folder:
                proc = start_recorder(folder, self.LINES)
                proc.kill()  # SIGKILL: no destructor, no stop
                proc.wait()
                proc.stdin.close()
                proc.stdout.close()
                self.assertEqual(proc.returncode, -signal.SIGKILL)
                journals = [n for n in os.listdir(folder) if n.endswith(".journal")]
                self.assertEqual(len(journals), 1)
                self.assertTrue(journals[0].startswith("."))
                if torn:  # the kill hit in the middle of a record
                    with open(os.path.join(folder, journals[0]), "ab") as j:
                        j.write(b"\x10\x27\x00\x00\x00\x00\x00")

                r = run("recover", folder, "")
                self.assertEqual(r.returncode, 0, r.stderr)
                made = r.stdout.split()
                self.assertEqual(os.path.basename(made[0]), NAME + ".mid")
                self.assertEqual(os.listdir(folder), [NAME + ".mid"])  # the journal is gone
                f = mido.MidiFile(made[0], charset="utf-8")
                left, right = timeline(f.tracks[1]), timeline(f.tracks[2])
                # Sounding notes end at the journal's last time (8 ticks in).
                self.assertEqual(left[4:-1], [(120, [0x90, 60, 80]), (360, [0x80, 60, 64])])
                self.assertEqual(right[4:-1], [(240, [0x91, 72, 64]), (480, [0x91, 64, 48]),
                                               (480, [0x81, 64, 64]), (480, [0x81, 72, 64])])
                # Said once: nothing left to recover at the following start.
                again = run("recover", folder, "")
                self.assertEqual((again.returncode, again.stdout), (0, ""))

    def test_a_killed_take_keeps_its_tempos(self):
        # 90 BPM from the start (a tick of 83333 us), 120 BPM (62500 us) from
        # tick 8 on: recovered, the file has both tempos where they began and
        # the note-ons of the even ticks on sixteenths (multiples of 120).
        at90 = [round(n * 250_000 / 3) for n in range(9)]
        at120 = [at90[8] + n * 62_500 for n in range(9)]
        lines = [f"start {at90[0]} {WALL} 0 90 64 0 90 64", f"tempo {at90[0]} 90",
                 f"add {at90[2]} 503c90", f"add {at90[6]} 3c90",
                 f"tempo {at120[0]} 120", f"add {at120[2]} 404891", f"add {at120[6]} 4891"]
        with tempfile.TemporaryDirectory() as folder:
            proc = start_recorder(folder, lines)
            proc.kill()
            proc.wait()
            proc.stdin.close()
            proc.stdout.close()
            r = run("recover", folder, "")
            self.assertEqual(r.returncode, 0, r.stderr)
            f = mido.MidiFile(r.stdout.split()[0])
            conductor = timeline(f.tracks[0])
            self.assertEqual([e for e in conductor if e[1] == "set_tempo"],
                             [(0, "set_tempo", 666667), (480, "set_tempo", 500000)])
            ons = [e[0] for t in f.tracks[1:] for e in timeline(t) if len(e) == 2 and e[1][0] & 0xF0 == 0x90
                   and e[1][2]]
            self.assertEqual(ons, [120, 600])

    def killed_journal(self, folder):
        proc = start_recorder(folder, self.LINES)
        proc.kill()
        proc.wait()
        proc.stdin.close()
        proc.stdout.close()
        journals = [n for n in os.listdir(folder) if n.endswith(".journal")]
        self.assertEqual(len(journals), 1)
        return os.path.join(folder, journals[0])

    def test_what_only_looks_like_a_journal_is_passed_over(self):
        with tempfile.TemporaryDirectory() as folder:
            journal = self.killed_journal(folder)
            odd = {
                ".Aurelo-20231115-071321.journal": lambda p: os.mkfifo(p),  # open() would wait for a writer
                ".Aurelo-20231115-071322.journal": lambda p: os.mkdir(p),
                ".Aurelo-20231115-071323.journal": lambda p: os.symlink("/dev/zero", p),  # endless
                ".Aurelo-20231115-071324.journal": write_text,
            }
            for name, make in odd.items():
                make(os.path.join(folder, name))
            # A hang fails by the timeout; reading /dev/zero to its end, by the memory limit.
            r = run("recover", folder, "", memory=512 << 20)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([os.path.basename(p) for p in r.stdout.split()[::3]], [NAME + ".mid"])
            self.assertFalse(os.path.exists(journal))
            skipped = [l for l in r.stderr.splitlines() if l.startswith("skipped ")]
            self.assertEqual(sorted(os.path.basename(l.split()[1].rstrip(":")) for l in skipped), sorted(odd))
            # Left as they were, and said again (quietly) at the next start.
            self.assertEqual(sorted(n for n in os.listdir(folder) if n.endswith(".journal")), sorted(odd))
            again = run("recover", folder, "", memory=512 << 20)
            self.assertEqual((again.returncode, again.stdout), (0, ""))

    def test_a_recovery_cut_short_makes_no_second_take(self):
        with tempfile.TemporaryDirectory() as folder:
            journal = self.killed_journal(folder)
            kept = os.path.join(folder, "kept")
            shutil.copy(journal, kept)
            first = run("recover", folder, "")
            self.assertEqual(first.returncode, 0, first.stderr)
            # Killed after the take was saved, before the journal was removed.
            os.rename(kept, journal)
            again = run("recover", folder, "")
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(again.stdout, first.stdout)  # the take it made already
            self.assertEqual(os.listdir(folder), [NAME + ".mid"])
            # A different take of the same second is a take of its own.
            other = start_recorder(folder, self.LINES[:3])
            other.kill()
            other.wait()
            other.stdin.close()
            other.stdout.close()
            third = run("recover", folder, "")
            self.assertEqual([os.path.basename(p) for p in third.stdout.split()[::3]], [NAME + "-2.mid"])

    def test_a_recording_in_progress_is_left_alone(self):
        with tempfile.TemporaryDirectory() as folder:
            proc = start_recorder(folder, self.LINES[:2])
            try:
                r = run("recover", folder, "")
                self.assertEqual((r.returncode, r.stdout), (0, ""))
                self.assertEqual(len([n for n in os.listdir(folder) if n.endswith(".journal")]), 1)
            finally:
                proc.kill()
                proc.wait()
                proc.stdin.close()
                proc.stdout.close()
            self.assertEqual(run("recover", folder, "").stdout.count("\n"), 1)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
