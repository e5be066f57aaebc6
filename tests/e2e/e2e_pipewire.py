#!/usr/bin/env python3
"""The program on a private PipeWire server (with wireplumber and
pipewire-pulse) instead of PulseAudio: moving the pointer plays audibly into
the null sink, a second copy ends with 255, and closing ends with 0 and
writes the settings. Usage: e2e_pipewire.py <aurelo binary>"""

import os
import sys
import time

from common import AUDIBLE_RMS, check_ini_shape, close_by, play
from desktop import check
from pipewire_desktop import PipeWireDesktop


def main(aurelo):
    with PipeWireDesktop("pipewire", aurelo=aurelo) as d:
        name = d.server_name()
        check("PipeWire" in name, "the sound server is PipeWire (%s)" % name)
        d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)
        stats, moved = play(d, area)
        check(stats["seconds"] > 2, "the null sink's monitor was recorded (%.1f s)" % stats["seconds"])
        check(stats["rms"] > AUDIBLE_RMS, "moving over the window plays through PipeWire (RMS %.4f)" % stats["rms"])
        check(moved, "the bars move while the pointer moves")

        t0 = time.monotonic()
        second = d.spawn([d.exe], log=os.path.join(d.tmp, "second.log"))
        code = d.wait_exit(second, timeout=10)
        check(code == 255, "a second copy exits with 255 (got %d after %.2f s)" % (code, time.monotonic() - t0))
        check(d.app.poll() is None, "the first copy still runs")

        close_by(d, "close box", win)
        check_ini_shape(d)


if __name__ == "__main__":
    main(sys.argv[1])
