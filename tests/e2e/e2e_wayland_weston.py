#!/usr/bin/env python3
"""Weston, the strict compositor, with the program drawing its own title bar
(as under GNOME): stored maximised with a different normal size, every start
must come up maximised without a protocol error and close cleanly, writing
back the places it was given. Usage: e2e_wayland_weston.py <aurelo binary>"""

import signal
import sys

from desktop import Desktop, TestFailure, check, check_known_fault, ini_dict, poll
from wayland_desktop import WaylandDesktop

STARTS = 8
STORED = [("WinState", 2), ("WinTop", 100), ("WinLeft", 100), ("WinWidth", 700), ("WinHeight", 500),
          ("SoundDlgLeft", 200), ("SoundDlgTop", 150), ("DesignDlgLeft", 300), ("DesignDlgTop", 250)]
PLACES = ["WinLeft", "WinTop", "SoundDlgLeft", "SoundDlgTop", "DesignDlgLeft", "DesignDlgTop"]

# Known faults of the window placement on Wayland, each marking the check it
# breaks (see check_known_fault); None once mended.
FAULTS = {"order": None, "places": None}


def verify(cond, what, fault):
    if FAULTS[fault]:
        check_known_fault(cond, what, FAULTS[fault])
    else:
        check(cond, what)


def one_start(d, n):
    """Starts, waits for the maximised window, ends the program as a logout
    does. Returns what went wrong with the run (or None), and the places
    saved (or None)."""
    d.write_ini("[General]\n" + "".join("%s=%d\n" % kv for kv in STORED))
    try:
        d.start_aurelo()
    except TestFailure as e:
        fatal = [l for l in d.stderr_of(d.app).splitlines() if "xdg_wm_base" in l or "Wayland connection" in l]
        # A copy whose window was not seen would hold the next starts off as a second copy.
        Desktop._kill(d.app)
        return (fatal[0] if fatal else str(e)), None
    win = d.window
    # Maximised: as wide as the output (weston's panel takes the top rows).
    if not poll(lambda: d.app.poll() is not None or d.geometry(win)[2] == d.screen[0], 10):
        return "not maximised: %s" % (d.geometry(win),), None
    d.app.send_signal(signal.SIGTERM)
    code = d.wait_gone(d.app)
    err = d.stderr_of(d.app)
    if code != 0 or "xdg_wm_base" in err or "Protocol error" in err:
        return "ended with %s: %s" % (code, err.strip()), None
    g = ini_dict(d.read_ini())["general"]
    if g["winstate"] != "2":
        return "saved WinState %s" % g["winstate"], None
    return None, dict((k, int(g[k.lower()])) for k in PLACES)


def main(aurelo):
    with WaylandDesktop("wayland-weston", compositor="weston", aurelo=aurelo, audio=False) as d:
        failures, clean, moved = [], [], []
        for n in range(1, STARTS + 1):
            why, places = one_start(d, n)
            print("start %d: %s" % (n, why or "maximised, closed with 0, WinState 2, places %s" % places),
                  flush=True)
            if why:
                failures.append(why)
                continue
            clean.append(places)
            if any(places[k] != v for k, v in STORED if k in PLACES):
                moved.append(places)
        verify(not failures, "%d of %d starts stored maximised at 700 x 500 run and close cleanly"
               % (STARTS - len(failures), STARTS), "order")
        verify(clean and not moved, "every clean start writes back the places as loaded (%d clean, "
               "changed in %d: %s)" % (len(clean), len(moved), moved[:2]), "places")


if __name__ == "__main__":
    main(sys.argv[1])
