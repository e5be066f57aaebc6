#!/usr/bin/env python3
"""How long the program takes to go at the close, whole program, run by hand.

On a throw-away desktop with PulseAudio and then one with PipeWire (the
end-to-end tests' desktops), each run starts the program, plays (the pointer
wanders over the window) and closes it, with the sound server running
("normal") or stopped by SIGSTOP a moment before the close ("frozen"):

  SIGTERM   signal sent → process gone (a logout)
  Ctrl+Q    key sent → window unmapped → process gone (unmapped → gone is
            the time a closed window leaves the program behind)

"Window unmapped" is the UnmapNotify (or DestroyNotify) of the program's
top-level window, read from the X server by a client of our own; "process
gone" is its pidfd becoming readable. Several binaries (a before and an
after) run interleaved on the same desktops, after one close each that is
not counted. A run that has not ended after 15 s counts as a hang (its
process is killed after the server is resumed).

Usage: close_time.py [--runs N] <aurelo> [<aurelo> ...]
"""

import ctypes
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402
from pipewire_desktop import PipeWireDesktop  # noqa: E402

SERVERS = {"PulseAudio": (Desktop, ("pulseaudio",)),
           "PipeWire": (PipeWireDesktop, ("pipewire", "wireplumber", "pipewire-pulse"))}
HANG = 15.0
UNMAP_NOTIFY, DESTROY_NOTIFY = 18, 17
STRUCTURE_NOTIFY_MASK = 1 << 17


class WindowWatch:
    """Tells when one X window is unmapped or destroyed."""

    _ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self, display, window):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that is gone already is an X error, which must not end us.
        self._ignore = self._ERROR_HANDLER(lambda dpy, ev: 0)
        self.x.XSetErrorHandler(self._ignore)
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)
        self.window = window
        self.x.XSelectInput(self.dpy, window, STRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.dpy, 0)
        self.fd = self.x.XConnectionNumber(self.dpy)
        self.event = (ctypes.c_long * 24)()

    def read(self):
        """Monotonic time of the window's unmap or destruction among the events
        waiting, or None."""
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, self.event)
            now = time.monotonic()
            raw = ctypes.string_at(ctypes.addressof(self.event), 48)
            kind = int.from_bytes(raw[0:4], "little")
            window = int.from_bytes(raw[40:48], "little")
            if kind in (UNMAP_NOTIFY, DESTROY_NOTIFY) and window == self.window:
                return now
        return None

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def signal_all(procs, sig):
    for p in procs:
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            pass


def one_run(d, exe, procs, frozen, how, seed):
    """(close asked → unmapped, unmapped → gone, close asked → gone) in
    seconds; None for what did not happen within HANG."""
    for f in os.listdir(os.path.dirname(exe)):
        if f != "aurelo":
            os.unlink(os.path.join(os.path.dirname(exe), f))
    d.exe = exe
    p = d.start_aurelo()
    win = d.window
    time.sleep(0.5)
    x, y, w, h = d.geometry(win)
    inner = (x + 10, y + 30, w - 20, h - 40)
    d.wander(inner, 1.5, seed=seed)
    watch = WindowWatch(d.display, win)
    pidfd = os.pidfd_open(p.pid)
    key = None
    try:
        if frozen:
            signal_all(procs, signal.SIGSTOP)
            d.wander(inner, 0.5, seed=seed + 1)
        if how == "Ctrl+Q":
            d.activate(win)
        t0 = time.monotonic()
        if how == "SIGTERM":
            p.send_signal(signal.SIGTERM)
        else:
            key = subprocess.Popen(["xdotool", "key", "--clearmodifiers", "ctrl+q"], env=d.env())
        unmapped = gone = None
        end = t0 + HANG
        while gone is None or unmapped is None:
            left = end - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([watch.fd, pidfd], [], [], left)
            if watch.fd in ready or unmapped is None:
                t = watch.read()
                if t is not None and unmapped is None:
                    unmapped = t
            if pidfd in ready and gone is None:
                gone = time.monotonic()
                if unmapped is None:
                    unmapped = watch.read()
                    if unmapped is None:
                        break  # gone without a word from X: counted as unmapped at the end
    finally:
        signal_all(procs, signal.SIGCONT)
        os.close(pidfd)
        watch.close()
        if key is not None:
            key.wait(5)
    if gone is None:
        d._kill(p)
    d.procs = [q for q in d.procs if q is not p]
    if unmapped is None and gone is not None:
        unmapped = gone
    ask_unmap = unmapped - t0 if unmapped is not None else None
    unmap_gone = gone - unmapped if gone is not None and unmapped is not None else None
    ask_gone = gone - t0 if gone is not None else None
    time.sleep(0.5)  # the server lets go of the last stream
    return ask_unmap, unmap_gone, ask_gone


def figures(values):
    done = sorted(v * 1000.0 for v in values if v is not None)
    hangs = sum(1 for v in values if v is None)
    if not done:
        return "all %d hung (> %.0f s)" % (hangs, HANG)
    text = "median %6.0f, max %6.0f ms" % (statistics.median(done), done[-1])
    if hangs:
        text += ", %d of %d hung (> %.0f s)" % (hangs, len(values), HANG)
    return text


def main():
    args = sys.argv[1:]
    runs = 5
    if len(args) >= 2 and args[0] == "--runs":
        runs = int(args[1])
        args = args[2:]
    if not args:
        print(__doc__)
        return 2
    binaries = [os.path.abspath(a) for a in args]
    for server, (kind, names) in SERVERS.items():
        with kind("bench-close-" + server.lower()) as d:
            procs = [p for p in d.procs if os.path.basename(p.args[0]) in names]
            copies = []
            for i, b in enumerate(binaries):
                folder = os.path.join(d.tmp, "app-%d" % i)
                os.mkdir(folder)
                os.chmod(folder, 0o755)
                copies.append(os.path.join(folder, "aurelo"))
                shutil.copy2(b, copies[-1])
            # The first close on a fresh PulseAudio is slow (the stream's
            # last write waits some 300 ms for the server): one close per
            # binary first, not counted, so no binary pays for its place.
            for exe in copies:
                one_run(d, exe, procs, False, "SIGTERM", seed=99)
            for frozen in (False, True):
                for how in ("SIGTERM", "Ctrl+Q"):
                    results = {b: [] for b in binaries}
                    for r in range(runs):
                        for b, exe in zip(binaries, copies):
                            results[b].append(one_run(d, exe, procs, frozen, how, seed=r))
                    state = "frozen" if frozen else "normal"
                    for b in binaries:
                        rs = results[b]
                        print("%-10s %-6s %-7s %s" % (server, state, how, b), flush=True)
                        if how == "SIGTERM":
                            print("    signal -> gone      %s" % figures([r[2] for r in rs]), flush=True)
                        else:
                            print("    key -> unmapped     %s" % figures([r[0] for r in rs]), flush=True)
                            print("    unmapped -> gone    %s" % figures([r[1] for r in rs]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
