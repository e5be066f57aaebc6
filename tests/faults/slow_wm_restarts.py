#!/usr/bin/env python3
"""Start and close the program again and again while the window manager is
starved of CPU (openbox at nice 19 beside busy loops), closing at random
moments of the window manager's framing. With no user action in between, the
window's stored size must never change, and so can never grow.
Usage: slow_wm_restarts.py <aurelo binary> [restarts] [seed]
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop import Desktop, TestFailure, check, ini_dict, wait_for  # noqa: E402
import wm_requests  # noqa: E402

START = (100, 80, 300, 200)  # left, top, width, height
BUSY_LOOPS = 3


def bounds(d):
    g = ini_dict(d.read_ini())["general"]
    return tuple(int(g[k]) for k in ("winleft", "wintop", "winwidth", "winheight"))


def main(aurelo, restarts=30, seed=1):
    rnd = random.Random(seed)
    with Desktop("slow-wm", aurelo=aurelo, wm=False, audio=False) as d:
        d.spawn(["nice", "-n", "19", "openbox", "--sm-disable"])
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in d.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 30, "openbox")
        for i in range(BUSY_LOOPS):
            d.spawn(["sh", "-c", "while :; do :; done"], log=os.path.join(d.tmp, "busy%d.log" % i))
        d.write_ini("[General]\nWinState=0\nWinLeft=%d\nWinTop=%d\nWinWidth=%d\nWinHeight=%d\n" % START)
        sizes = []
        t0 = time.monotonic()
        for n in range(restarts):
            p = d.start_aurelo(wait_window=False)
            # The main window exists (mapped or not) once the program names it.
            win = wait_for(lambda: [int(w) for w in d.run(
                ["xdotool", "search", "--pid", str(p.pid), "--name", "^Aurelo$"], check=False).split()],
                60, "the main window")
            time.sleep(rnd.uniform(0.0, 2.5))
            # Asked to close until it does: a starved window manager may be slow to pass it on.
            end = time.monotonic() + 60
            while p.poll() is None and time.monotonic() < end:
                for w in win:
                    wm_requests.close_window(d.display, w)
                try:
                    p.wait(2)
                except Exception:
                    pass
            code = d.wait_gone(p, timeout=5)
            if code != 0:
                raise TestFailure("start %d ended with %s: %s" % (n + 1, code, d.log(p)))
            got = bounds(d)
            sizes.append(got[2:])
            print("start %2d: %s" % (n + 1, got), flush=True)
            if got[2:] != START[2:]:
                raise TestFailure("start %d changed the stored size from %d x %d to %d x %d "
                                  "without any user action" % ((n + 1,) + START[2:] + got[2:]))
        check(all(s == START[2:] for s in sizes),
              "%d starts under a starved window manager kept the size %d x %d (%.0f s)"
              % ((restarts,) + START[2:] + (time.monotonic() - t0,)))


if __name__ == "__main__":
    main(sys.argv[1], *(int(a) for a in sys.argv[2:]))
