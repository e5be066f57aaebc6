#!/usr/bin/env python3
"""A settings file edited by hand: hex values, words where numbers belong, a
boolean of 2, a device that does not exist, a program key, a picture path that
names no file. The program starts, uses what it can, and the next save writes
normalised values. Usage: e2e_edited_settings.py <aurelo binary>"""

import sys
import time

from common import AUDIBLE_RMS, check_bar_colours, check_ini_shape, close_by, play
from desktop import Desktop, check

EDITED = """; edited by hand
[general]
WinWidth=0x2BC
WinHeight=five hundred
WinLeft = 0x40
WinTop=abc

[COLOR]
Background=0xFF
Upper0=0x00FFFF
Lower0=navy

[Design]
EnableBgImage=2
BgImage=/nonexistent/背景.png
HideTitlebar=0x

[Sound]
Driver=7
Volume=0x7F
Prg_03=42
prg_0a = 0X10
"""


def main(aurelo):
    with Desktop("edited", aurelo=aurelo) as d:
        d.write_ini(EDITED)
        d.start_aurelo()
        win = d.window
        time.sleep(0.6)
        ox, oy, ow, oh = d.outer_geometry(win)
        check(ow == 0x2BC and oh == 480, "width 0x2BC read as 700, a word for the height gives 480 (got %d x %d)" % (ow, oh))
        check(ox == 0x40 and oy == (1024 - oh) // 2,
              "left 0x40 read as 64, a word for the top gives the centred default (got %d, %d)" % (ox, oy))
        # Background 0xFF is red (red in the low byte).
        area = d.client_area(win, background=(255, 0, 0))
        # Upper0 0x00FFFF is yellow; Lower0 "navy" is a word: its default, navy.
        check_bar_colours(d, area, 0x800000, 0x00FFFF, 0x800000, 0x00FF00, background=(255, 0, 0))
        # Device 7 does not exist: the program stays silent but working.
        stats, moved = play(d, area)
        check(stats["rms"] < AUDIBLE_RMS / 10, "device 7 (none such): silent (RMS %.5f)" % stats["rms"])
        check(moved, "device 7 (none such): the bars still move")
        check(d.app.poll() is None, "still running")

        close_by(d, "close box", win)
        ini = check_ini_shape(d, strict=False)
        raw = open(d.ini_path, encoding="utf-8").read()
        check(raw.lower().count("driver=") == 1, "the device stands once, not as Driver and driver")
        g, c, de, so = ini["general"], ini["color"], ini["design"], ini["sound"]
        check(g["winwidth"] == "700" and g["winleft"] == "64", "hex places saved as decimal")
        check(g["winheight"] == "480", "a word for the height saved as the default 480")
        check(c["background"] == "255" and c["upper0"] == str(0x00FFFF) and c["lower0"] == str(0x800000),
              "colours saved as decimal, the word as the default navy")
        check(de["enablebgimage"] == "1", "EnableBgImage=2 saved as 1")
        check(de["bgimage"] == "", "a picture path naming no file is dropped")
        check(de["hidetitlebar"] == "0", "HideTitlebar=0x (not a number) saved as 0")
        check(so["driver"] == "7", "device 7 kept")
        check(so["volume"] == "127", "Volume=0x7F saved as 127")
        check(so["prg_03"] == "42" and so["prg_0a"] == "16" and so["prg_00"] == "1",
              "Prg_03=42 kept (program 41), prg_0a=0X10 saved as 16, others 1")


if __name__ == "__main__":
    main(sys.argv[1])
