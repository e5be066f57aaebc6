#!/usr/bin/env python3
"""How long Ctrl+Q takes to end the program after what a user did before it,
on a disk whose syncs are slow; whole program, run by hand.

On a throw-away desktop (Xvfb, openbox, PulseAudio), each run starts the
program with a fresh settings file beside it, plays (the pointer wanders),
then does one thing and quits with Ctrl+Q:

  played      nothing more
  recorded    Ctrl+R, plays 2 s, Ctrl+R (the take is saved), then quits
  recording   Ctrl+R, plays 2 s, quits with the take still running
  edited      the sound dialog: volume to 0, stereo on, closed

and the time from the key to the process's end (its pidfd) is taken, with the
syncs it made on the way counted. The disk is made slow by preloading
slow_sync.c (built here with cc): every fsync and fdatasync waits
--sync-ms first (default 400, a busy laptop disk; 0 for this machine's own).
After each run the settings file is read back: a quit that lost a setting
counts as a failure. Several binaries (a before and an after) run interleaved.

Usage: quit_time.py [--runs N] [--sync-ms MS] <aurelo> [<aurelo> ...]
"""

import os
import select
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = ("played", "recorded", "recording", "edited")


def build_shim(folder):
    so = os.path.join(folder, "slow_sync.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", so, os.path.join(HERE, "slow_sync.c"), "-ldl"],
                   check=True)
    return so


def one_run(d, exe, shim, sync_ms, scenario, seed):
    for f in os.listdir(os.path.dirname(exe)):
        if f != "aurelo":
            os.unlink(os.path.join(os.path.dirname(exe), f))
    d.exe = exe
    p = d.start_aurelo(env=d.env(LANG="en_US.UTF-8", LD_PRELOAD=shim, SLOW_SYNC_MS=str(sync_ms)))
    win = d.window
    time.sleep(1.0)
    x, y, w, h = d.geometry(win)
    inner = (x + 10, y + 30, w - 20, h - 40)
    d.wander(inner, 1.0, seed=seed)
    if scenario in ("recorded", "recording"):
        d.activate(win)
        d.key("ctrl+r")
        d.wander(inner, 2.0, seed=seed + 1)
        if scenario == "recorded":
            d.activate(win)
            d.key("ctrl+r")
            time.sleep(1.0 + 3 * sync_ms / 1000.0)  # the take's save
    elif scenario == "edited":
        d.activate(win)
        d.key("alt+o", "s")
        sound = wait_for(lambda: d.find_windows("^Sound Settings$"), 10, "the sound dialog")[0]
        d.activate(sound)
        d.key("alt+v", "Home", "alt+s")
        d.close_box(sound)
        time.sleep(0.5)
    with open(p.log, "rb") as f:
        syncs_before = f.read().count(b"SYNC ")
    d.activate(win)
    pidfd = os.pidfd_open(p.pid)
    t0 = time.monotonic()
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], env=d.env(), check=True)
    ready, _, _ = select.select([pidfd], [], [], 20)
    took = time.monotonic() - t0 if ready else None
    os.close(pidfd)
    d.wait_gone(p)
    with open(p.log, "rb") as f:
        syncs = f.read().count(b"SYNC ") - syncs_before
    ini = open(os.path.join(os.path.dirname(exe), "AURELO.INI"), encoding="utf-8").read()
    saved = scenario != "edited" or ("Volume=0" in ini and "Stereo=1" in ini)
    time.sleep(0.5)
    return took, syncs, saved


def main():
    args = sys.argv[1:]
    runs, sync_ms = 5, 400
    while args and args[0].startswith("--"):
        if args[0] == "--runs":
            runs = int(args[1])
        elif args[0] == "--sync-ms":
            sync_ms = int(args[1])
        else:
            print(__doc__)
            return 2
        args = args[2:]
    if not args:
        print(__doc__)
        return 2
    binaries = [os.path.abspath(a) for a in args]
    with Desktop("bench-quit") as d:
        shim = build_shim(d.tmp)
        copies = []
        for i, b in enumerate(binaries):
            folder = os.path.join(d.tmp, "app-%d" % i)
            os.mkdir(folder)
            os.chmod(folder, 0o755)
            copies.append(os.path.join(folder, "aurelo"))
            shutil.copy2(b, copies[-1])
        for exe in copies:  # the first close on a fresh sound server is slow: not counted
            one_run(d, exe, shim, sync_ms, "played", 99)
        print("syncs wait %d ms each; Ctrl+Q -> process gone, %d runs each" % (sync_ms, runs), flush=True)
        for scenario in SCENARIOS:
            results = {b: [] for b in binaries}
            for r in range(runs):
                for b, exe in zip(binaries, copies):
                    results[b].append(one_run(d, exe, shim, sync_ms, scenario, seed=r))
            for b in binaries:
                rs = results[b]
                done = sorted(t * 1000 for t, _, _ in rs if t is not None)
                hung = sum(1 for t, _, _ in rs if t is None)
                lost = sum(1 for _, _, ok in rs if not ok)
                text = ("median %5.0f, max %5.0f ms" % (statistics.median(done), done[-1])) if done else "none ended"
                print("%-10s %-40s %s, syncs %s%s%s" % (scenario, b, text, sorted({s for _, s, _ in rs}),
                                                        ", %d hung" % hung if hung else "",
                                                        ", %d LOST SETTINGS" % lost if lost else ""), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
