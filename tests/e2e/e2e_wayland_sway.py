#!/usr/bin/env python3
"""The program on its native Wayland platform under sway: it plays, its menus
open the dialogs, the compositor's close ends it with 0, the places it cannot
know on Wayland are written back exactly as they were loaded, and a minimised
start sway does not honour keeps its stored state.
Usage: e2e_wayland_sway.py <aurelo binary>"""

import sys

from common import play
from desktop import check, check_known_fault, ini_dict, wait_for
from wayland_desktop import WaylandDesktop

STORED = [("WinState", 0), ("WinTop", 80), ("WinLeft", 100), ("WinWidth", 700), ("WinHeight", 500),
          ("SoundDlgLeft", 200), ("SoundDlgTop", 150), ("DesignDlgLeft", 300), ("DesignDlgTop", 250)]
PLACES = ["WinLeft", "WinTop", "SoundDlgLeft", "SoundDlgTop", "DesignDlgLeft", "DesignDlgTop"]

# Far above the null sink's silence and above a stray note's tail.
PLAYING_RMS = 0.01

# Known faults of the window placement on Wayland, each marking the checks it
# breaks (see check_known_fault); None once mended.
FAULTS = {
    "places": None,
    "warp": None,
    "minimised": None,
}


def verify(cond, what, fault):
    if FAULTS[fault]:
        check_known_fault(cond, what, FAULTS[fault])
    else:
        check(cond, what)


def settings(winstate):
    return "[General]\n" + "".join("%s=%d\n" % (k, winstate if k == "WinState" else v) for k, v in STORED)


def dialog(d, caption):
    wins = wait_for(lambda: [w for w in d.windows() if w.title == caption], 10, "the dialog " + caption)
    check(wins[0].pid == d.app.pid, "%s is the program's own window" % caption)
    return wins[0].id


def main(aurelo):
    with WaylandDesktop("wayland-sway", compositor="sway", aurelo=aurelo) as d:
        d.write_ini(settings(0))
        d.start_aurelo()
        win = d.window
        x, y, w, h = d.geometry(win)
        check((w, h) == (700, 500), "shown at the stored size 700 x 500 (got %d x %d)" % (w, h))

        area = d.client_area(win)
        stats, moved = play(d, area)
        check(stats["rms"] > PLAYING_RMS, "moving over the window plays (RMS %.4f)" % stats["rms"])
        check(moved, "the bars move while the pointer moves")

        # Both dialogs shown once: their places are the ones a Wayland client
        # reads back as 0, 0.
        d.activate(win)
        d.key("alt+o", "s")
        dialog(d, "サウンド設定")
        d.activate(win)
        d.key("alt+o", "d")
        dialog(d, "デザイン設定")

        d.close_window(win)
        code = d.wait_gone(d.app)
        check(code == 0, "sway's close of the main window ends the program with 0 (got %s)" % code)

        g = ini_dict(d.read_ini())["general"]
        got = dict((k, int(g[k.lower()])) for k, _ in STORED)
        verify(all(got[k] == v for k, v in STORED if k in PLACES),
               "every place is written back as loaded (%s)" % ", ".join("%s=%d" % (k, got[k]) for k in PLACES),
               "places")
        check((got["WinState"], got["WinWidth"], got["WinHeight"]) == (0, 700, 500),
              "a normal window, size unchanged: WinState 0, 700 x 500 (got %d, %d x %d)"
              % (got["WinState"], got["WinWidth"], got["WinHeight"]))
        err = d.stderr_of(d.app)
        verify("cursor position" not in err, "nothing on stderr about the cursor position (%r)" % err.strip(),
               "warp")

        # Stored minimised: sway keeps no minimised windows, so the window
        # comes up; what was loaded is what is saved, not a normal state.
        d.write_ini(settings(1))
        d.start_aurelo()
        d.close_window(d.window)
        code = d.wait_gone(d.app)
        check(code == 0, "started minimised, sway's close ends the program with 0 (got %s)" % code)
        g = ini_dict(d.read_ini())["general"]
        verify(g["winstate"] == "1", "the minimised start is saved as WinState 1 (got %s)" % g["winstate"],
               "minimised")
        check(all(int(g[k.lower()]) == v for k, v in STORED if k in PLACES),
              "and its places as loaded (%s)" % ", ".join("%s=%s" % (k, g[k.lower()]) for k in PLACES))


if __name__ == "__main__":
    main(sys.argv[1])
