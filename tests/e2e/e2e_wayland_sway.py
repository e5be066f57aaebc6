#!/usr/bin/env python3
"""The program on its native Wayland platform under sway: it plays, its menus
open the dialogs, the compositor's close ends it with 0, and the places it
cannot know on Wayland are written back exactly as they were loaded.
Usage: e2e_wayland_sway.py <aurelo binary>"""

import sys

from common import play
from desktop import check, ini_dict, wait_for
from wayland_desktop import WaylandDesktop

STORED = [("WinState", 0), ("WinTop", 80), ("WinLeft", 100), ("WinWidth", 700), ("WinHeight", 500),
          ("SoundDlgLeft", 200), ("SoundDlgTop", 150), ("DesignDlgLeft", 300), ("DesignDlgTop", 250)]
PLACES = ["WinLeft", "WinTop", "SoundDlgLeft", "SoundDlgTop", "DesignDlgLeft", "DesignDlgTop"]

# Far above the null sink's silence and above a stray note's tail.
PLAYING_RMS = 0.01


def dialog(d, caption):
    wins = wait_for(lambda: [w for w in d.windows() if w.title == caption], 10, "the dialog " + caption)
    check(wins[0].pid == d.app.pid, "%s is the program's own window" % caption)
    return wins[0].id


def main(aurelo):
    with WaylandDesktop("wayland-sway", compositor="sway", aurelo=aurelo) as d:
        d.write_ini("[General]\n" + "".join("%s=%d\n" % kv for kv in STORED))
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
        check(all(got[k] == v for k, v in STORED if k in PLACES),
              "every place is written back as loaded (%s)" % ", ".join("%s=%d" % (k, got[k]) for k in PLACES))
        check((got["WinState"], got["WinWidth"], got["WinHeight"]) == (0, 700, 500),
              "a normal window, size unchanged: WinState 0, 700 x 500 (got %d, %d x %d)"
              % (got["WinState"], got["WinWidth"], got["WinHeight"]))
        err = d.stderr_of(d.app)
        check("cursor position" not in err, "nothing on stderr about the cursor position (%r)" % err.strip())


if __name__ == "__main__":
    main(sys.argv[1])
