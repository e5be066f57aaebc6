#!/usr/bin/env python3
"""The sound and design dialogs, opened from the menu bar and the pop-up menu,
change what is heard and seen at once; F1 opens the help. Usage: e2e_dialogs.py <aurelo binary>"""

import os
import subprocess
import sys
import time

from common import AUDIBLE_RMS, play
from desktop import Desktop, check, wait_for

PICTURE_RGB = (0, 200, 200)


def dialog(d, caption):
    wins = wait_for(lambda: d.find_windows("^%s$" % caption), 10, "the dialog " + caption)
    return wins[0]


def main(aurelo):
    with Desktop("dialogs", aurelo=aurelo) as d:
        picture = os.path.join(d.tmp, "背景 tile.png")
        subprocess.run(["convert", "-size", "100x80", "xc:rgb%s" % (PICTURE_RGB,), picture], check=True)
        d.write_ini("[Design]\nBgImage=%s\nEnableBgImage=0\n" % picture)
        d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)
        x, y, w, h = area
        corner = (x + w - 6, y + h - 6)  # away from the bars and the dialogs
        stats, _ = play(d, area, seconds=3)
        check(stats["rms"] > AUDIBLE_RMS, "plays at volume 90 (RMS %.4f)" % stats["rms"])

        # F1 over the main window opens the help.
        d.activate(win)
        d.key("F1")
        help_win = dialog(d, "Aurelo ヘルプ")
        check(d.app.poll() is None, "F1 opens the help window")
        d.close_box(help_win)
        wait_for(lambda: not d.find_windows("^Aurelo ヘルプ$"), 5, "the help window to close")

        # Sound dialog from the menu bar; volume to 0 with its access key and Home.
        d.activate(win)
        d.key("alt+o", "s")
        sound = dialog(d, "サウンド設定")
        d.activate(sound)
        d.key("alt+v", "Home")
        time.sleep(2.0)  # the reverb of the notes before dies away
        stats, moved = play(d, area, seconds=3, seed=5)
        check(stats["max"] < 0.001, "volume 0 from the sound dialog: silence (peak %.5f)" % stats["max"])
        check(moved, "volume 0: the bars still move")
        d.activate(sound)
        d.key("alt+v", "End")
        stats, _ = play(d, area, seconds=3, seed=7)
        check(stats["rms"] > AUDIBLE_RMS, "volume 127: heard again at once (RMS %.4f)" % stats["rms"])
        # The latency choice by its access key: power saving, and the playing goes on.
        d.activate(sound)
        d.key("alt+a", "End")
        time.sleep(0.5)
        stats, _ = play(d, area, seconds=3, seed=9)
        check(stats["rms"] > AUDIBLE_RMS, "power saving latency: still heard (RMS %.4f)" % stats["rms"])

        # Design dialog from the pop-up menu; the picture switched on.
        check(d.screenshot("before").at(*corner) == (0, 0, 0), "picture off: plain black background")
        d.right_click(x + w - 30, y + h - 30)
        d.key("d")
        design = dialog(d, "デザイン設定")
        d.activate(design)
        d.key("alt+i", "Tab", "space")
        time.sleep(0.3)
        got = d.screenshot("after").at(*corner)
        check(got == PICTURE_RGB, "picture switched on in the design dialog shows at once (pixel %s)" % (got,))

        d.close_box(win)
        check(d.wait_gone(d.app) == 0, "closes with 0 while both dialogs are open")
        ini = {k.lower(): v for s, keys in d.read_ini() for k, v in keys}
        check(ini["volume"] == "127" and ini["enablebgimage"] == "1" and ini.get("latency") == "2",
              "the dialogs' choices are saved: Volume 127, EnableBgImage 1, Latency 2")


if __name__ == "__main__":
    main(sys.argv[1])
