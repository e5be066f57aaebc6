#!/usr/bin/env python3
"""kill -9 during settings saves.

Runs save_loop (the program's own save sequence, alternating two sets of values
that differ in every key) and kills it with SIGKILL at random moments, N times.
After every kill the settings file must exist, parse, hold the four sections in
order with every key once, and hold one set whole: a save replaces the file once,
so a kill leaves it wholly old or wholly new, never a mix of the two sets.
Usage: kill9_saves.py <save_loop binary> [kills] [seed]
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The settings file's sections and keys, in the order a save writes them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from common import COLOR, DESIGN, GENERAL, ORDER, SOUND  # noqa: E402

SET_A = dict(zip(GENERAL, ["0", "272", "320", "640", "480", "370", "322", "420", "372"]))
SET_A.update(zip(COLOR, ["0", "8388736", "8388608", "65280", "8388608", "255"]))
SET_A.update(zip(DESIGN, ["", "0", "0", "0"]))
SET_A.update(zip(SOUND, ["0", "90", "0"] + ["1"] * 16))
SET_B = dict(zip(GENERAL, ["2", "-19", "-7", "1294", "1054", "11", "12", "13", "14"]))
SET_B.update(zip(COLOR, ["255", "1193046", "6636321", "11259375", "7", "16711935"]))
SET_B.update(zip(DESIGN, ["/tmp/背景 picture.png", "1", "1", "1"]))
SET_B.update(zip(SOUND, ["3", "17", "1"] + [str(41 + c) for c in range(16)]))


def check_file(path):
    """Returns (#keys of set A, #keys of set B) or raises ValueError."""
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8")  # must be whole UTF-8: a torn write would break it
    sections = []
    for line in text.splitlines():
        if not line.strip():
            continue
        m = re.fullmatch(r"\[([^\]]+)\]", line.strip())
        if m:
            sections.append((m.group(1), []))
            continue
        if "=" not in line or not sections:
            raise ValueError("stray line %r" % line)
        k, v = line.split("=", 1)
        sections[-1][1].append((k.strip(), v.strip()))
    names = [s for s, _ in sections]
    if names != [s for s, _ in ORDER]:
        raise ValueError("sections %r" % names)
    a = b = 0
    for (name, keys), (_, want) in zip(sections, ORDER):
        got = [k for k, _ in keys]
        if got != want:
            raise ValueError("keys of [%s]: %r" % (name, got))
        for k, v in keys:
            if v == SET_A[k] and v == SET_B[k]:
                continue
            if v == SET_A[k]:
                a += 1
            elif v == SET_B[k]:
                b += 1
            else:
                raise ValueError("%s=%r is neither the old nor the new value" % (k, v))
    return a, b


def main():
    exe = os.path.abspath(sys.argv[1])
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    rnd = random.Random(seed)
    tmp = tempfile.mkdtemp(prefix="aurelo-kill9-")
    ini = os.path.join(tmp, "AURELO.INI")
    ok = False
    try:
        subprocess.run([exe, ini, "once"], check=True, timeout=30)
        check_file(ini)
        # How long one whole save takes here (with the start of the process), so
        # the kills spread over whole saves and the moments between them.
        runs = []
        for _ in range(5):
            t = time.monotonic()
            subprocess.run([exe, ini, "once"], check=True, timeout=30)
            runs.append(time.monotonic() - t)
        span = sorted(runs)[2]
        only_a = only_b = inside = 0
        t_start = time.monotonic()
        for n in range(kills):
            p = subprocess.Popen([exe, ini, "loop"], stdout=subprocess.PIPE)
            if p.stdout.readline().strip() != b"ready":
                raise SystemExit("save_loop did not start")
            time.sleep(rnd.uniform(0, 2.5 * span))
            p.send_signal(signal.SIGKILL)
            p.wait()
            p.stdout.close()
            if not os.path.exists(ini):
                raise SystemExit("kill %d: the settings file is gone" % (n + 1))
            try:
                a, b = check_file(ini)
            except (ValueError, UnicodeDecodeError) as e:
                shutil.copy(ini, ini + ".bad")
                raise SystemExit("kill %d: broken file: %s (kept in %s)" % (n + 1, e, tmp))
            # A temporary file left behind: this kill came in the middle of a write.
            if any(f != "AURELO.INI" for f in os.listdir(tmp)):
                inside += 1
            if a and b:
                shutil.copy(ini, ini + ".mixed")
                raise SystemExit("kill %d: %d keys of one set and %d of the other "
                                 "(kept in %s)" % (n + 1, a, b, tmp))
            if b:
                only_b += 1
            else:
                only_a += 1
        elapsed = time.monotonic() - t_start
        leftovers = [f for f in os.listdir(tmp) if f != "AURELO.INI"]
        print("kills: %d in %.1f s (seed %d), one save about %.1f ms"
              % (kills, elapsed, seed, span * 1000))
        print("after a kill: set A whole %d, set B whole %d, a mix of the two 0"
              % (only_a, only_b))
        print("kills in the middle of a write (a temporary file left): %d" % inside)
        print("broken or missing files: 0")
        print("temporary files left behind at the end: %d" % len(leftovers))
        if inside == 0 or only_b == 0:
            raise SystemExit("no kill landed inside a save: the test proved nothing")
        ok = True
    finally:
        if ok:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
