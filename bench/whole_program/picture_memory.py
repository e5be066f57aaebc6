#!/usr/bin/env python3
"""Resident memory of the whole program with a large background picture, run
by hand on a throw-away desktop (Xvfb, openbox, PulseAudio with a null sink).

  picture_memory.py <aurelo> [side] [stretch|tile]

Makes a side x side JPEG (12000 by default: its 24-bit bitmap is 432 MB),
starts the program with it as the background, and reports VmRSS and VmHWM
once the window has shown and painted, against the same start without a
picture, and as a share of the bitmap.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402


def make_jpeg(path, side):
    """A smooth gradient, written row by row through cjpeg."""
    with open(path, "wb") as out:
        p = subprocess.Popen(["cjpeg", "-quality", "85"], stdin=subprocess.PIPE, stdout=out)
        p.stdin.write(b"P6\n%d %d\n255\n" % (side, side))
        for y in range(side):
            g = y * 255 // side
            row = bytes(v for x in range(0, side, 64) for v in (x * 255 // side, g, 128)) * 1
            # 64-pixel runs of one colour: quick to make, still a real decode.
            p.stdin.write(b"".join(row[i:i + 3] * 64 for i in range(0, len(row), 3))[:side * 3])
        p.stdin.close()
        p.wait()


def status(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                out[line.split(":")[0]] = int(line.split()[1]) / 1024.0
    return out


def main(aurelo, side=12000, mode="stretch"):
    with Desktop("picture-memory", aurelo=aurelo) as d:
        jpeg = os.path.join(d.tmp, "large.jpg")
        make_jpeg(jpeg, side)
        bitmap = ((side * 3 + 3) & ~3) * side / 2**20
        results = {}
        for name, design in (("no picture", ""),
                             ("picture", "[Design]\nEnableBgImage=1\nBgImage=%s\nStretchBgImage=%d\n"
                              % (jpeg, 1 if mode == "stretch" else 0))):
            d.write_ini(design)
            p = d.start_aurelo()
            time.sleep(4)  # loaded, shown, painted
            results[name] = status(p.pid)
            p.terminate()
            d.wait_gone(p, timeout=30)
        base, pic = results["no picture"], results["picture"]
        print("bitmap %.0f MB (%d x %d, %s)" % (bitmap, side, side, mode))
        print("no picture: RSS %.0f MB, peak %.0f MB" % (base["VmRSS"], base["VmHWM"]))
        print("picture:    RSS %.0f MB, peak %.0f MB" % (pic["VmRSS"], pic["VmHWM"]))
        print("picture's share: RSS +%.0f MB = %.2f x the bitmap; peak +%.0f MB = %.2f x"
              % (pic["VmRSS"] - base["VmRSS"], (pic["VmRSS"] - base["VmRSS"]) / bitmap,
                 pic["VmHWM"] - base["VmHWM"], (pic["VmHWM"] - base["VmHWM"]) / bitmap))


if __name__ == "__main__":
    main(sys.argv[1], *(int(a) if a.isdigit() else a for a in sys.argv[2:]))
