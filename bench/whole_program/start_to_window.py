#!/usr/bin/env python3
"""Process start to window mapped, whole program, against a bare Qt window.

Each run starts the program from a fresh folder of its own (no settings file)
on an Xvfb display without window manager, with PulseAudio and a null sink for
the built-in synthesizer to play into, and times from just before the process
is created to the MapNotify of its top-level window, read from the X server
itself. The SoundFont is chosen per run inside a private mount namespace:
the system's General MIDI SoundFont file is bound over by the one measured,
so nothing outside that one process sees a change. Every run, the bare window
included, goes through the same wrapper.

Usage: start_to_window.py <aurelo> <minimal_qt_window> [runs]
Needs root (for the mount namespace).
"""

import ctypes
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402

SF2 = "/usr/share/sounds/sf2"
FONTS = {
    "FluidR3_GM": os.path.join(SF2, "FluidR3_GM.sf2"),
    "TimGM6mb": os.path.join(SF2, "TimGM6mb.sf2"),
}
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapWatch:
    """Tells when a top-level window gets mapped on the root window."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)
        root = self.x.XDefaultRootWindow(self.dpy)
        self.x.XSelectInput(self.dpy, root, SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XFlush(self.dpy)
        self.fd = self.x.XConnectionNumber(self.dpy)
        self.event = (ctypes.c_long * 24)()

    def drain(self):
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, self.event)

    def wait_map(self, timeout):
        """Monotonic time of the next map of a normal (not override-redirect) window."""
        end = time.monotonic() + timeout
        while True:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, self.event)
                now = time.monotonic()
                raw = ctypes.string_at(ctypes.addressof(self.event), 56)
                kind = int.from_bytes(raw[0:4], "little")
                override = int.from_bytes(raw[48:52], "little")
                if kind == MAP_NOTIFY and not override:
                    return now
            left = end - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def one_run(desk, watch, exe, font):
    folder = tempfile.mkdtemp(prefix="start-run-", dir=desk.tmp)
    copy = os.path.join(folder, os.path.basename(exe))
    shutil.copy2(exe, copy)
    script = 'mount --bind "$1" "$2" && exec "$3"'
    argv = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
            FONTS[font], FONTS["FluidR3_GM"], copy]
    env = desk.env(XDG_RUNTIME_DIR=folder)
    watch.drain()
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    try:
        mapped = watch.wait_map(30)
        # CPU time of the user-interface thread up to the map: the part of the
        # start that a busy machine cannot blur.
        with open("/proc/%d/schedstat" % p.pid) as f:
            cpu = int(f.read().split()[0]) / 1e6
    finally:
        desk._kill(p)
    if mapped is None:
        raise RuntimeError("%s showed no window" % exe)
    return (mapped - t0) * 1000.0, cpu


def main():
    if len(sys.argv) < 3 or os.geteuid() != 0:
        print(__doc__)
        return 2
    aurelo, minimal = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    cases = [("bare Qt window", minimal, "FluidR3_GM"),
             ("aurelo, FluidR3_GM", aurelo, "FluidR3_GM"),
             ("aurelo, TimGM6mb", aurelo, "TimGM6mb")]
    with Desktop("bench-start", wm=False) as desk:
        watch = MapWatch(desk.display)
        try:
            # One run of each first, so every case meets a warm file cache.
            for _, exe, font in cases:
                one_run(desk, watch, exe, font)
            print("process start to window mapped, ms (%d runs; load average %.2f)" %
                  (runs, os.getloadavg()[0]))
            for name, exe, font in cases:
                results = [one_run(desk, watch, exe, font) for _ in range(runs)]
                times = sorted(r[0] for r in results)
                cpus = sorted(r[1] for r in results)
                print("  %-20s wall min %6.1f  median %6.1f  max %6.1f   UI-thread CPU median %6.1f" %
                      (name, times[0], statistics.median(times), times[-1], statistics.median(cpus)),
                      flush=True)
        finally:
            watch.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
