#!/usr/bin/env python3
"""The window's stored state and bounds across a start and a close: normal,
minimised and maximised, and bounds that would leave the window out of reach.
Usage: e2e_window_states.py <aurelo binary>"""

import re
import sys
import time

from common import edit_ini
from desktop import Desktop, check, ini_dict, wait_for
import wm_requests

SCREEN = (1280, 1024)
STORED = (100, 80, 500, 400)  # left, top, width, height


def general(d):
    g = ini_dict(d.read_ini())["general"]
    return int(g["winstate"]), tuple(int(g[k]) for k in ("winleft", "wintop", "winwidth", "winheight"))


def start(d):
    """Starts the program and returns its main window, mapped or not."""
    p = d.start_aurelo(wait_window=False)

    def find():
        if p.poll() is not None:
            raise AssertionError("aurelo ended early: %s" % d.log(p))
        out = d.run(["xdotool", "search", "--pid", str(p.pid), "--name", "^Aurelo$"], check=False)
        return [int(w) for w in out.split() if "WM_STATE(" in wm_state(d, int(w), raw=True)]
    d.window = wait_for(find, 30, "the main window")[0]
    return d.window


def wm_state(d, win, raw=False):
    out = d.run(["xprop", "-id", str(win), "WM_STATE"], check=False)
    if raw:
        return out
    m = re.search(r"window state:\s*(\w+)", out)
    return m.group(1) if m else None


def close(d, win):
    wm_requests.close_window(d.display, win)
    code = d.wait_gone(d.app)
    check(code == 0, "the program ends with 0 after the close (got %s)" % code)


def main(aurelo):
    with Desktop("window-states", aurelo=aurelo, screen=SCREEN, audio=False) as d:
        d.write_ini("[General]\nWinState=0\nWinLeft=%d\nWinTop=%d\nWinWidth=%d\nWinHeight=%d\n" % STORED)

        # Normal: shown at the stored bounds, saved unchanged.
        win = start(d)
        wait_for(lambda: d.outer_geometry(win) == STORED, 10, "the stored bounds")
        check(wm_state(d, win) == "Normal", "WinState 0 starts as a normal window")
        close(d, win)
        check(general(d) == (0, STORED), "closed normal: WinState 0 and the bounds unchanged (%s)"
              % (general(d),))

        # Minimised by the user, then closed: the bounds it had, not where the
        # window manager moved the hidden window.
        win = start(d)
        wait_for(lambda: d.outer_geometry(win) == STORED, 10, "the stored bounds")
        d.xdo("windowminimize", win)
        wait_for(lambda: wm_state(d, win) == "Iconic", 10, "the window to be iconic")
        time.sleep(0.5)
        close(d, win)
        check(general(d) == (1, STORED), "minimised by the user and closed: WinState 1, bounds unchanged (%s)"
              % (general(d),))

        # Minimised: iconic from the start; closed minimised, state and bounds stay.
        win = start(d)
        check(wait_for(lambda: wm_state(d, win) == "Iconic", 10, "the window to be iconic"),
              "WinState 1 starts minimised (iconic)")
        check("_NET_WM_STATE_HIDDEN" in d.wm_state(win), "the window manager holds it hidden")
        time.sleep(0.5)
        close(d, win)
        check(general(d) == (1, STORED), "closed minimised: WinState 1 and the bounds unchanged (%s)"
              % (general(d),))

        # Minimised, then restored from a pager: back at the stored bounds.
        win = start(d)
        wait_for(lambda: wm_state(d, win) == "Iconic", 10, "the window to be iconic")
        wm_requests.activate_window(d.display, win)
        wait_for(lambda: wm_state(d, win) == "Normal", 10, "the window to be restored")
        wait_for(lambda: d.outer_geometry(win) == STORED, 10, "the restored window at the stored bounds")
        check(d.outer_geometry(win) == STORED, "restored, the window has the stored bounds %s" % (STORED,))
        close(d, win)
        check(general(d) == (0, STORED), "closed after the restore: WinState 0, bounds unchanged (%s)"
              % (general(d),))

        # Maximised: comes back maximised, saved with the maximised bounds.
        edit_ini(d, {("General", "WinState"): 2})
        win = start(d)
        wait_for(lambda: d.is_maximised(win), 10, "the window to be maximised")
        check(wm_state(d, win) == "Normal", "WinState 2 starts maximised and not minimised")
        time.sleep(0.5)
        max_outer = d.outer_geometry(win)
        close(d, win)
        check(general(d) == (2, max_outer), "closed maximised: WinState 2 and the maximised bounds %s (%s)"
              % (max_outer, general(d)))

        # Out of reach to the right: brought onto the screen, title bar visible.
        d.write_ini("[General]\nWinState=0\nWinLeft=100000\nWinTop=80\nWinWidth=500\nWinHeight=400\n")
        win = start(d)
        want = (SCREEN[0] - 500, 80, 500, 400)
        wait_for(lambda: d.outer_geometry(win) == want, 10, "the window on the screen")
        check(d.outer_geometry(win) == want, "WinLeft=100000: the window comes onto the screen at %s" % (want,))
        close(d, win)
        check(general(d) == (0, want), "and that place is saved (%s)" % (general(d),))


if __name__ == "__main__":
    main(sys.argv[1])
