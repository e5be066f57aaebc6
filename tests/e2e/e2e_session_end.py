#!/usr/bin/env python3
"""The end of a session: SIGTERM, SIGHUP and SIGINT close the program as its
close box does; two signals in a row (a logout's TERM and the terminal's HUP)
close it once, with the settings and the take saved; a message box nobody
answers gives way to a signal; a lost X server ends it and the next start works.
Usage: e2e_session_end.py <aurelo binary>"""

import glob
import os
import signal
import sys
import time

from desktop import Desktop, check, ini_dict, wait_for

SCREEN = (1280, 1024)


def general(d):
    g = ini_dict(d.read_ini())["general"]
    return tuple(int(g[k]) for k in ("winleft", "wintop", "winwidth", "winheight"))


def main(aurelo):
    with Desktop("session-end", aurelo=aurelo, screen=SCREEN) as d:
        d.write_ini("[General]\nWinLeft=100\nWinTop=80\nWinWidth=500\nWinHeight=400\n")
        for n, sig in enumerate((signal.SIGTERM, signal.SIGHUP, signal.SIGINT)):
            name = signal.Signals(sig).name
            tick_log = os.path.join(d.tmp, "ticks-%s.log" % name)
            p = d.start_aurelo(env=d.env(AURELO_TICK_LOG=tick_log))
            win = d.window
            time.sleep(0.5)
            # Moved by the user: only a save at the end can know the new place.
            d.xdo("windowmove", win, 200 + 40 * n, 150 + 30 * n)
            time.sleep(0.5)
            outer = d.outer_geometry(win)
            check(outer[:2] != (100, 80), "%s: the window was moved to %s" % (name, outer[:2]))
            x, y, w, h = d.geometry(win)
            d.wander((x + 10, y + 30, w - 20, h - 40), 1.0)  # notes sounding
            p.send_signal(sig)
            code = d.wait_gone(p, timeout=10)
            check(code == 0, "%s: the program ends with 0 (got %s)" % (name, code))
            check(general(d) == outer, "%s: the place it was moved to is saved %s (got %s)"
                  % (name, outer, general(d)))
            # The tick log is written last in the close, after the port was closed.
            check(os.path.exists(tick_log) and os.path.getsize(tick_log) > 0,
                  "%s: the close ran to its end, the port closed" % name)

        # Two signals in a row while recording: the first closes, the second
        # waits for it. Settings and take are saved, the status is 0.
        music = os.path.join(d.home, "Music", "Aurelo")
        for n, (first, second) in enumerate(((signal.SIGTERM, signal.SIGHUP), (signal.SIGHUP, signal.SIGTERM),
                                             (signal.SIGINT, signal.SIGTERM))):
            name = "%s+%s" % (signal.Signals(first).name, signal.Signals(second).name)
            p = d.start_aurelo()
            win = d.window
            time.sleep(0.5)
            d.xdo("windowmove", win, 300 + 40 * n, 200 + 30 * n)
            time.sleep(0.5)
            outer = d.outer_geometry(win)
            d.activate(win)
            d.key("ctrl+r")
            x, y, w, h = d.geometry(win)
            d.wander((x + 10, y + 30, w - 20, h - 40), 1.0, seed=n)
            before = set(glob.glob(os.path.join(music, "Aurelo-*.mid")))
            p.send_signal(first)
            p.send_signal(second)
            code = d.wait_gone(p, timeout=10)
            check(code == 0, "%s: the program ends with 0 (got %s)" % (name, code))
            check(general(d) == outer, "%s: the settings are saved (place %s, got %s)" % (name, outer, general(d)))
            saved = set(glob.glob(os.path.join(music, "Aurelo-*.mid"))) - before
            check(len(saved) == 1 and not glob.glob(os.path.join(music, ".*")),
                  "%s: the take is saved and its journal removed (%s)" % (name, sorted(saved)))

        # Lost X server: the program ends, and the next start on a new server works.
        p = d.start_aurelo()
        x, y, w, h = d.geometry(d.window)
        d.wander((x + 10, y + 30, w - 20, h - 40), 1.0)
        os.killpg(d.procs[0].pid, signal.SIGKILL)
        t0 = time.monotonic()
        code = d.wait_gone(p, timeout=15)
        check(code > 0, "without its X server the program ends by itself, not by a crash "
              "(status %s, after %.1f s)" % (code, time.monotonic() - t0))
        d.procs = [q for q in d.procs if q.poll() is None]
        d._start_x()
        d._start_wm()
        p = d.start_aurelo()
        check(p.poll() is None, "the next start on a new X server shows its window")
        p.send_signal(signal.SIGTERM)
        check(d.wait_gone(p) == 0, "and ends with 0")

    if os.geteuid() != 0:
        print("skipped: message boxes and signals (needs a second user)")
        return
    # The settings file cannot be written (it belongs to another user): the
    # close meets an error. A signal does not wait behind its box.
    with Desktop("session-end-box", aurelo=aurelo, audio=False) as d:
        for path in (d.home, d.xdg):
            os.chown(path, 65534, 65534)
        d.write_ini("[General]\nWinLeft=100\nWinTop=80\n")
        os.chmod(d.ini_path, 0o644)

        def message_box(win):
            return [w for w in d.find_windows("^Aurelo$") if w != win and d.geometry(w)[2] > 3]

        # The close box's close, its message up, nobody there: SIGTERM ends it.
        p = d.start_aurelo(user="65534")
        win = d.window
        time.sleep(0.5)
        d.close_box(win)
        wait_for(lambda: message_box(win), 10, "the message that the settings cannot be written")
        p.send_signal(signal.SIGTERM)
        code = d.wait_gone(p, timeout=10)  # only guards against a hang
        check(code == 0, "SIGTERM with the message up: the box goes and the program ends with 0 (got %s)" % code)
        check("に書き込めません" in d.log(p), "and its text is on stderr: %r" % d.log(p)[-300:])

        # The signal's own close meets the error: stderr, no box to wait on.
        p = d.start_aurelo(user="65534")
        time.sleep(0.5)
        p.send_signal(signal.SIGTERM)
        code = d.wait_gone(p, timeout=10)
        check(code == 0, "SIGTERM whose close cannot save the settings ends with 0 (got %s)" % code)
        # (The log is shared with the first run's: a second line.)
        check(d.log(p).count("に書き込めません") == 2, "the error is on stderr: %r" % d.log(p)[-300:])


if __name__ == "__main__":
    main(sys.argv[1])
