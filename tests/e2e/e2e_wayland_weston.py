#!/usr/bin/env python3
"""Weston, the strict compositor, with the program drawing its own title bar
(as under GNOME): stored maximised with a different normal size, every start
must come up maximised without a protocol error, and close cleanly, writing
back the places it was given. Usage: e2e_wayland_weston.py <aurelo binary>"""

import signal
import sys

from desktop import TestFailure, check, ini_dict, poll
from wayland_desktop import WaylandDesktop

STARTS = 8
STORED = [("WinState", 2), ("WinTop", 100), ("WinLeft", 100), ("WinWidth", 700), ("WinHeight", 500),
          ("SoundDlgLeft", 200), ("SoundDlgTop", 150), ("DesignDlgLeft", 300), ("DesignDlgTop", 250)]
PLACES = ["WinLeft", "WinTop", "SoundDlgLeft", "SoundDlgTop", "DesignDlgLeft", "DesignDlgTop"]


def one_start(d, n):
    """Starts, waits for the maximised window, ends the program as a logout
    does; returns what went wrong, or None."""
    d.write_ini("[General]\n" + "".join("%s=%d\n" % kv for kv in STORED))
    try:
        d.start_aurelo()
    except TestFailure as e:
        return str(e)
    win = d.window
    # Maximised: as wide as the output (weston's panel takes the top rows).
    if not poll(lambda: d.geometry(win)[2] == d.screen[0] or d.app.poll() is not None, 10):
        return "not maximised: %s" % (d.geometry(win),)
    d.app.send_signal(signal.SIGTERM)
    code = d.wait_gone(d.app)
    err = d.stderr_of(d.app)
    if code != 0 or "xdg_wm_base" in err or "Protocol error" in err:
        return "ended with %s: %s" % (code, err.strip())
    g = ini_dict(d.read_ini())["general"]
    if g["winstate"] != "2":
        return "saved WinState %s" % g["winstate"]
    places = dict((k, int(g[k.lower()])) for k in PLACES)
    if any(places[k] != v for k, v in STORED if k in PLACES):
        return "places not written back as loaded: %s" % places
    print("start %d: maximised, closed with 0, WinState 2, places as loaded" % n, flush=True)
    return None


def main(aurelo):
    with WaylandDesktop("wayland-weston", compositor="weston", aurelo=aurelo, audio=False) as d:
        failures = []
        for n in range(1, STARTS + 1):
            why = one_start(d, n)
            if why:
                print("start %d: %s" % (n, why), flush=True)
                failures.append(why)
        check(not failures, "%d of %d starts stored maximised at 700 x 500 run and close cleanly"
              % (STARTS - len(failures), STARTS))


if __name__ == "__main__":
    main(sys.argv[1])
