#!/usr/bin/env python3
"""One copy at a time, and the title bar pushed off the screen while maximised.
Usage: e2e_instance_titlebar.py <aurelo binary>"""

import os
import sys
import time

from common import AUDIBLE_RMS, play
from desktop import Desktop, TestFailure, check, poll, wait_for

SCREEN = (1280, 1024)


def main(aurelo):
    with Desktop("instance-titlebar", aurelo=aurelo, screen=SCREEN) as d:
        d.write_ini("[Design]\nHideTitlebar=1\n")
        first = d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)
        before = os.stat(d.ini_path).st_mtime_ns

        # A second copy ends at once with -1, shows nothing, writes nothing.
        t0 = time.monotonic()
        second = d.start_aurelo(wait_window=False)
        code = d.wait_gone(second, timeout=10)
        took = time.monotonic() - t0
        check(code == 255, "a second copy exits with 255 (got %s, after %.2f s)" % (code, took))
        check(len([w for w in d.find_windows("^Aurelo$") if d.geometry(w)[2] > 3]) == 1,
              "the second copy showed no window")
        check(os.stat(d.ini_path).st_mtime_ns == before, "the second copy left the settings file alone")
        d.app = first
        stats, moved = play(d, area, seconds=3)
        check(first.poll() is None and stats["rms"] > AUDIBLE_RMS and moved,
              "the first copy plays on (RMS %.4f)" % stats["rms"])

        # Maximised with HideTitlebar on: the client area is the whole screen.
        d.maximise_by_title(win)
        wait_for(lambda: d.geometry(win)[:2] == (0, 0) and d.geometry(win)[2:] == SCREEN,
                 5, "the window to cover the screen")
        check(d.geometry(win) == (0, 0) + SCREEN, "maximised: the window covers the screen %s" % (SCREEN,))
        def bars_from_top():
            try:
                return d.client_area(win)[1] == 0
            except TestFailure:
                return False
        # The menu bar goes with the next repaint.
        check(poll(bars_from_top, 3), "no title bar and no menu bar: the bar area starts at the top edge")
        stats, moved = play(d, (0, 0) + SCREEN, seconds=2, seed=3)
        check(moved and stats["rms"] > AUDIBLE_RMS, "plays on while maximised")

        # The pop-up's restore item brings the frame back.
        d.right_click(SCREEN[0] // 2, SCREEN[1] - 20)
        d.key("r")
        wait_for(lambda: not d.is_maximised(win) and d.frame_extents(win)[2] > 0,
                 5, "the frame to come back")
        check(d.frame_extents(win)[2] > 0 and d.client_area(win)[1] > d.geometry(win)[1],
              "restored: title bar and menu bar are back")
        ox, oy, ow, oh = d.outer_geometry(win)
        check((ow, oh) == (640, 480), "restored to the size before, 640 x 480 outer (got %d x %d)" % (ow, oh))

        # The restore item is there only while maximised with the title bar hidden:
        # here "r" finds nothing, the menu stays open and Escape closes it.
        d.right_click(ox + ow // 2, oy + oh - 20)
        d.key("r", "Escape")
        check(not d.is_maximised(win) and d.geometry(win)[2] < SCREEN[0], "no restore item while not maximised")

        d.close_box(win)
        check(d.wait_gone(first) == 0, "the first copy ends with 0")
        third = d.start_aurelo()
        check(third.poll() is None, "after the first copy ended, a new copy starts")


if __name__ == "__main__":
    main(sys.argv[1])
