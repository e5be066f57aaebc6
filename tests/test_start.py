#!/usr/bin/env python3
"""The real program started as a user starts it.

Without a display: one line on standard error and a plain non-zero exit, no
abort, nothing written. On a real desktop (Xvfb, openbox, PulseAudio with a null
sink): moving the pointer over the window makes sound, a second copy ends at
once with 255 and touches nothing, F1 opens the help, and closing the window
ends the program, open dialogs or not, and writes the settings.

Usage: test_start.py <path to aurelo>
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from desktop import Desktop, TestFailure, check, ini_dict, wait_for  # noqa: E402


def unused_display():
    n = 4000 + os.getpid() % 1000
    while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
        n += 1
    return ":%d" % n


def without_display(aurelo):
    with tempfile.TemporaryDirectory(prefix="aurelo-nodisplay-") as tmp:
        exe = os.path.join(tmp, "aurelo")
        subprocess.run(["cp", aurelo, exe], check=True)
        base = {"PATH": "/usr/bin:/bin", "HOME": tmp, "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": tmp}
        cases = [
            ("no display named", {}),
            ("display named but no server", {"DISPLAY": unused_display()}),
            ("Wayland display named but none there", {"WAYLAND_DISPLAY": "aurelo-test-none"}),
        ]
        for what, extra in cases:
            r = subprocess.run([exe], env=dict(base, **extra), capture_output=True, timeout=30)
            lines = [l for l in r.stderr.decode(errors="replace").splitlines() if l.strip()]
            check(r.returncode > 0, "%s: plain non-zero exit (got %d)" % (what, r.returncode))
            check(len(lines) == 1, "%s: exactly one line on stderr (got %r)" % (what, lines))
            check(not os.path.exists(os.path.join(tmp, "AURELO.INI")), "%s: no settings file written" % what)


def on_a_desktop(aurelo):
    with Desktop("start", aurelo=aurelo) as d:
        first = d.start_aurelo()
        x, y, w, h = d.geometry(d.window)
        check(not os.path.exists(d.ini_path), "the running copy has written no settings yet")

        # A second copy while the first runs: ends at once, says and writes nothing.
        t0 = time.monotonic()
        second = d.spawn([d.exe], log=os.path.join(d.tmp, "second.log"))
        code = d.wait_exit(second, timeout=10)
        took = time.monotonic() - t0
        check(code == 255, "a second copy exits with 255 (got %d after %.2f s)" % (code, took))
        check(d.log(second) == "", "the second copy printed nothing")
        check(not os.path.exists(d.ini_path), "the second copy did not touch the settings file")
        check(len(d.find_windows("^Aurelo$")) == 1, "the second copy showed no window")
        check(first.poll() is None, "the first copy still runs")

        # The pointer over the window plays through the built-in synthesizer.
        rec = d.start_recording("playing")
        d.wander((x + 4, y + 4, w - 8, h - 8), 5.0)
        sound = d.stop_recording(rec)
        check(sound["seconds"] > 2.0, "the recording has %.1f s" % sound["seconds"])
        check(sound["rms"] > 0.005 and sound["max"] > 0.05,
              "moving the pointer made sound (rms %.4f, peak %.3f)" % (sound["rms"], sound["max"]))

        # F1 over the main window opens the help; with it and a dialog still
        # open, closing the main window ends the program and writes the
        # settings beside it.
        d.activate(d.window)
        d.key("F1")
        wait_for(lambda: d.find_windows("^Aurelo ヘルプ$"), 10, "the help window")
        d.activate(d.window)
        d.key("alt+o", "s")
        wait_for(lambda: d.find_windows("^サウンド設定$"), 10, "the sound dialog")
        d.activate(d.window)
        d.key("alt+F4")
        code = d.wait_exit(first, timeout=20)
        check(code == 0, "the program ended normally (got %d)" % code)
        wait_for(lambda: os.path.exists(d.ini_path), 5, "the settings file")
        ini = ini_dict(d.read_ini())
        check(all(s in ini for s in ("general", "color", "design", "sound")),
              "the settings file has its four sections")
        check(int(ini["general"]["winwidth"]) > 0 and int(ini["sound"]["volume"]) >= 0,
              "the window's size and the volume were written")

        # After the first copy has ended, a new copy starts normally.
        again = d.start_aurelo()
        check(again.poll() is None, "a new copy starts after the first has ended")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    aurelo = os.path.abspath(sys.argv[1])
    try:
        without_display(aurelo)
        on_a_desktop(aurelo)
    except TestFailure as e:
        print("FAILED:", e, flush=True)
        return 1
    print("PASSED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
