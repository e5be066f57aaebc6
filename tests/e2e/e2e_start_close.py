#!/usr/bin/env python3
"""A fresh start, playing, the three ways to close, and restarts that restore
the window. Usage: e2e_start_close.py <aurelo binary>"""

import sys
import time

from common import AUDIBLE_RMS, check_bar_colours, check_ini_shape, close_by, edit_ini, play
from desktop import Desktop, check

SCREEN = (1280, 1024)


def main(aurelo):
    with Desktop("start-close", aurelo=aurelo, screen=SCREEN) as d:
        # Fresh start without a settings file.
        d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        outer = d.outer_geometry(win)
        check(outer[2:] == (640, 480), "fresh start: outer size 640 x 480 (got %d x %d)" % outer[2:])
        check(outer[:2] == ((SCREEN[0] - 640) // 2, (SCREEN[1] - 480) // 2),
              "fresh start: centred on the screen (outer at %d, %d)" % outer[:2])
        area = d.client_area(win)
        px, py = d.pointer()
        cx, cy = area[0] + area[2] // 2, area[1] + area[3] // 2
        check(abs(px - cx) <= 1 and abs(py - cy) <= 1,
              "pointer placed at the client centre (%d, %d), at %d, %d" % (cx, cy, px, py))
        check_bar_colours(d, area, 0x800000, 0x800080, 0x800000, 0x00FF00)
        stats, moved = play(d, area)
        check(stats["rms"] > AUDIBLE_RMS, "moving over the window makes sound (RMS %.4f)" % stats["rms"])
        check(moved, "the bars move while the pointer moves")

        close_by(d, "close box", win)
        ini = check_ini_shape(d)
        g = ini["general"]
        check((g["winstate"], g["winleft"], g["wintop"], g["winwidth"], g["winheight"])
              == ("0", "320", "272", "640", "480"), "first save holds the centred 640 x 480 window")
        check(ini["sound"]["driver"] == "0" and all(ini["sound"]["prg_%02x" % c] == "1" for c in range(16)),
              "first save: device 0 and program keys all 1")

        # A place and size of the user's own come back.
        edit_ini(d, {("General", "WinLeft"): 100, ("General", "WinTop"): 80,
                     ("General", "WinWidth"): 800, ("General", "WinHeight"): 600})
        d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        check(d.outer_geometry(win) == (100, 80, 800, 600),
              "restart restores place and size 100, 80, 800 x 600 (got %s)" % (d.outer_geometry(win),))

        # Maximised, closed from the menu bar's exit item.
        d.maximise_by_title(win)
        time.sleep(0.8)
        check(d.is_maximised(win), "double-click on the title bar maximises")
        max_outer = d.outer_geometry(win)
        close_by(d, "menu", win)
        ini = check_ini_shape(d)
        g = ini["general"]
        check(g["winstate"] == "2", "closed maximised: WinState 2")
        check((int(g["winleft"]), int(g["wintop"]), int(g["winwidth"]), int(g["winheight"])) == max_outer,
              "closed maximised: the maximised bounds %s are saved" % (max_outer,))

        # Comes back maximised; closed by the pop-up menu's exit item.
        d.start_aurelo()
        win = d.window
        time.sleep(0.8)
        check(d.is_maximised(win), "restart restores the maximised state")
        close_by(d, "pop-up", win)
        ini = check_ini_shape(d)
        check(ini["general"]["winstate"] == "2", "closed from the pop-up menu: still WinState 2")


if __name__ == "__main__":
    main(sys.argv[1])
