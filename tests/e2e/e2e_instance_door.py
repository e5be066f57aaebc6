#!/usr/bin/env python3
"""The running copy's door under pressure: hundreds of callers that connect and
say nothing, under a file limit lowered to just above what the program holds,
do not keep a second start from bringing the window forward, and the settings
are still saved at the close. A second start at a terminal says so in one
line; the tick log naming a pipe nobody reads does not hold the close up; a
lock file that cannot be used (a folder in its place) still keeps a second
copy out. Usage: e2e_instance_door.py <aurelo binary>"""

import os
import pty
import resource
import socket
import subprocess
import sys
import time

from common import check_ini_shape
from desktop import Desktop, check, wait_for

LINE = "Aurelo is already running; its window was brought to the front."


def hidden(d, win):
    return "_NET_WM_STATE_HIDDEN" in d.wm_state(win)


def open_files(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def flood(path, seconds):
    """Connects again and again for seconds and never says a word; returns the
    sockets, all still open, and how many calls were made."""
    held = []
    end = time.monotonic() + seconds
    while time.monotonic() < end and len(held) < MAX_CALLERS:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(path)
            held.append(s)
        except OSError:
            s.close()  # the queue is full for a moment
            time.sleep(0.005)
    return held


def second_start(d, tty):
    """A second copy; with tty, its standard error is a terminal. Returns the
    exit status and what it printed."""
    if not tty:
        p = d.start_aurelo(wait_window=False)
        code = d.wait_gone(p, timeout=10)
        return code, d.log(p)
    master, slave = pty.openpty()
    p = subprocess.Popen([d.exe], env=d.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=slave, start_new_session=True)
    os.close(slave)
    try:
        code = p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        code = None
    said = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the terminal's other end is closed
            break
        if not chunk:
            break
        said += chunk
    os.close(master)
    return code, said.decode(errors="replace")


def main(aurelo):
    # The callers' own files.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    with Desktop("instance-door", aurelo=aurelo) as d:
        fifo = os.path.join(d.tmp, "ticks.fifo")
        os.mkfifo(fifo)
        first = d.start_aurelo(env=d.env(AURELO_TICK_LOG=fifo))
        win = d.window
        time.sleep(0.5)
        door = os.path.join(d.xdg, "Aurelo_is_running.sock")
        check(os.path.exists(door), "the running copy listens at its door")

        # Barely more files than the program holds now: before, every idle
        # caller took one for good, and at the limit the door closed.
        limit = open_files(first.pid) + 24
        d.run(["prlimit", "--pid", str(first.pid), "--nofile=%d:" % limit])
        held = flood(door, 2.0)
        check(len(held) > 3 * limit, "%d idle callers at a door of a copy limited to %d files" % (len(held), limit))
        time.sleep(FRONT_DOOR_IDLE_S + 0.5)
        check(open_files(first.pid) < limit - 8,
              "the idle callers were let go (%d files open, limit %d)" % (open_files(first.pid), limit))
        check(os.path.exists(door), "the door is still there")

        d.xdo("windowminimize", "--sync", win)
        wait_for(lambda: hidden(d, win), 5, "the first window to be minimised")
        code, said = second_start(d, tty=True)
        check(code == 255, "a second start ends with 255 (got %s)" % code)
        wait_for(lambda: not hidden(d, win), 5, "the first window to come forward")
        check(said.strip() == LINE, "at a terminal it says in one line why nothing new came (%r)" % said)
        code, said = second_start(d, tty=False)
        check(code == 255 and LINE not in said, "with standard error not a terminal it says nothing (%r)" % said)
        for s in held:
            s.close()

        # A change to save: the window moved.
        before = d.outer_geometry(win)
        d.xdo("windowmove", "--sync", win, before[0] + 37, before[1] + 23)
        wait_for(lambda: d.outer_geometry(win)[:2] != before[:2], 5, "the window to move")
        moved = d.outer_geometry(win)
        t0 = time.monotonic()
        d.close_box(win)
        code = d.wait_gone(first, timeout=20)
        took = time.monotonic() - t0
        check(code == 0, "the copy ends with 0 after %.1f s, the tick log a pipe nobody reads" % took)
        g = check_ini_shape(d)["general"]
        check((int(g["winleft"]), int(g["wintop"])) == moved[:2],
              "the settings were saved at the close: the window's new place %s (got %s, %s)"
              % (moved[:2], g["winleft"], g["wintop"]))
        third = d.start_aurelo()
        check(third.poll() is None, "a new copy starts after it")
        d.close_box(d.window)
        check(d.wait_gone(third) == 0, "and ends with 0")

        # A lock file that cannot be used (a folder in its place) still guards:
        # both copies meet the lock in the private folder.
        lock = os.path.join(d.xdg, "Aurelo_is_running.lock")
        os.remove(lock)
        os.mkdir(lock)
        private = "/tmp/runtime-%d" % os.geteuid()
        had = [n for n in ("Aurelo_is_running.lock",) if os.path.exists(os.path.join(private, n))]
        try:
            first = d.start_aurelo()
            win = d.window
            d.xdo("windowminimize", "--sync", win)
            wait_for(lambda: hidden(d, win), 5, "the first window to be minimised")
            code, _ = second_start(d, tty=False)
            check(code == 255, "with the lock path a folder, a second start still ends with 255 (got %s)" % code)
            wait_for(lambda: not hidden(d, win), 5, "the first window to come forward")
            check(len([w for w in d.find_windows("^Aurelo$") if d.geometry(w)[2] > 3]) == 1,
                  "one window: no second copy runs beside the first")
            # Once the restored window has settled in its frame.
            time.sleep(0.5)
            d.activate(win)
            d.key("ctrl+q")
            check(d.wait_gone(first) == 0, "the first copy ends with 0")
        finally:
            if not had:
                try:
                    os.remove(os.path.join(private, "Aurelo_is_running.lock"))
                except OSError:
                    pass


# Idle callers held open at once by the test.
MAX_CALLERS = 1500
# How long the door waits for a caller's request.
FRONT_DOOR_IDLE_S = 1.0

if __name__ == "__main__":
    main(sys.argv[1])
