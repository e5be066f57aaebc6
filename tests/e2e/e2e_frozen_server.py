#!/usr/bin/env python3
"""A sound server that stops answering while the program plays (SIGSTOP, as a
hung or swapped-out server looks to its clients) costs nothing at the close:
SIGTERM (a logout), the close box and Ctrl+Q each end the program with 0 and
the settings of this session saved, on PulseAudio and on PipeWire; so does
a logout's SIGTERM followed by SIGHUPs through the close. The server
is resumed and stopped at the end whatever happens.
Usage: e2e_frozen_server.py <aurelo binary>"""

import os
import signal
import sys
import time

from common import AUDIBLE_RMS, play
from desktop import Desktop, check, ini_dict
from pipewire_desktop import PipeWireDesktop

# The processes that make up each desktop's sound server.
SERVERS = {"PulseAudio": (Desktop, ("pulseaudio",)),
           "PipeWire": (PipeWireDesktop, ("pipewire", "wireplumber", "pipewire-pulse"))}
# A logout's TERM, and then the HUPs of the terminal the program was started
# from, which may come at any point of the close.
CLOSES = ("SIGTERM", "SIGTERM, then SIGHUPs", "close box", "Ctrl+Q")
# Only catches a hang: the close's speed is measured by
# bench/whole_program/close_time.py.
HANG = 10


def placement(d):
    g = ini_dict(d.read_ini())["general"]
    return tuple(int(g[k]) for k in ("winleft", "wintop", "winwidth", "winheight"))


def server_procs(d, names):
    procs = [p for p in d.procs if os.path.basename(p.args[0]) in names]
    check(len(procs) == len(names), "the sound server's processes are known (%s)" % [p.args[0] for p in procs])
    return procs


def signal_all(procs, sig):
    for p in procs:
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            pass


def frozen_close(d, server, procs, how, n):
    label = "%s, frozen, %s" % (server, how)
    d.write_ini("[General]\nWinLeft=100\nWinTop=80\nWinWidth=500\nWinHeight=400\n")
    p = d.start_aurelo()
    win = d.window
    time.sleep(0.5)
    # Moved in this session: only this session's save knows the new place.
    d.xdo("windowmove", win, 160 + 30 * n, 120 + 20 * n)
    time.sleep(0.5)
    outer = d.outer_geometry(win)
    check(outer[:2] != (100, 80), "%s: the window was moved to %s" % (label, outer[:2]))
    area = d.client_area(win)
    stats, _ = play(d, area, seconds=2.0, seed=n)
    check(stats["rms"] > AUDIBLE_RMS, "%s: the server's sink receives the notes (RMS %.4f)" % (label, stats["rms"]))
    x, y, w, h = area
    try:
        signal_all(procs, signal.SIGSTOP)
        # Notes go on being played into a server that no longer takes them,
        # until the stream's buffer is full and its writer waits.
        d.wander((x + 10, y + 10, w - 20, h - 20), 1.0, seed=n + 10)
        if how.startswith("SIGTERM"):
            p.send_signal(signal.SIGTERM)
            for _ in range(20 if how != "SIGTERM" else 0):
                time.sleep(0.05)
                p.send_signal(signal.SIGHUP)  # nothing once it has ended
        elif how == "close box":
            d.close_box(win)
        else:
            d.activate(win)
            d.key("ctrl+q")
        code = d.wait_gone(p, timeout=HANG)
    finally:
        signal_all(procs, signal.SIGCONT)
    check(code == 0, "%s: the program ends with 0 (got %s)" % (label, code))
    check(placement(d) == outer, "%s: this session's settings are saved (place %s, got %s)"
          % (label, outer, placement(d)))


def main(aurelo):
    for server, (kind, names) in SERVERS.items():
        with kind("frozen-" + server.lower(), aurelo=aurelo) as d:
            procs = server_procs(d, names)
            for n, how in enumerate(CLOSES):
                frozen_close(d, server, procs, how, n)


if __name__ == "__main__":
    main(sys.argv[1])
