#!/usr/bin/env python3
"""What a new user meets in the first ten minutes, second round, on openbox:
the help asked from a dialog that stays on top shows above it; the dialogs
offer neither minimise nor maximise nor resizing; mute shows on the window
and goes with it; the picture chooser opens in the user's pictures folder
(XDG user dirs). Pictures of each window in both languages are kept.
Usage: e2e_first_ten_minutes.py <aurelo binary>

With AURELO_SCREENSHOTS naming a folder, the pictures (PNG) are written there."""

import os
import re
import subprocess
import sys
import time

from desktop import Desktop, check, wait_for

LANGUAGES = (("en", "de_DE.UTF-8"), ("ja", "C.UTF-8"))
TITLES = {"en": {"sound": "Sound Settings", "design": "Design Settings", "about": "About Aurelo",
                 "help": "Aurelo Help", "chooser": "Select Background Image"},
          "ja": {"sound": "サウンド設定", "design": "デザイン設定", "about": "ﾊﾞｰｼﾞｮﾝ情報",
                 "help": "Aurelo ヘルプ", "chooser": "背景画像の選択"}}


def keep(d, name, win):
    """The window, frame and all, as <name>.png."""
    folder = os.environ.get("AURELO_SCREENSHOTS") or d.tmp
    os.makedirs(folder, exist_ok=True)
    x, y, w, h = d.outer_geometry(win)
    path = os.path.join(folder, name + ".png")
    d.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, max(x, 0), max(y, 0)), "+repage", path])
    check(os.path.getsize(path) > 0, "picture of " + name + " at " + path)


def window(d, title, timeout=10):
    return wait_for(lambda: d.find_windows("^%s$" % re.escape(title)), timeout, "the window " + title)[0]


def stacking(d):
    out = d.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


def allowed_actions(d, win):
    return d.run(["xprop", "-id", str(win), "_NET_WM_ALLOWED_ACTIONS"])


def fixed_size(d, win):
    hints = d.run(["xprop", "-id", str(win), "WM_NORMAL_HINTS"])
    low = re.search(r"minimum size: (\d+) by (\d+)", hints)
    high = re.search(r"maximum size: (\d+) by (\d+)", hints)
    return bool(low and high and low.groups() == high.groups())


def bright_pixels(img, rect):
    x0, y0, w, h = rect
    return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if min(img.at(x, y)) > 200)


def dialogs_help_and_mute(aurelo, name, lang):
    t = TITLES[name]
    with Desktop("ten-minutes-" + name, aurelo=aurelo) as d:
        d.start_aurelo(env=d.env(LANG=lang))
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)

        # Mute: the mark appears at the window's top left and goes again.
        mark = (area[0] + 6, area[1] + 6, 180, 22)
        check(bright_pixels(d.screenshot("unmuted"), mark) == 0, "%s: no mark before mute" % name)
        d.activate(win)
        d.key("ctrl+m")
        time.sleep(0.3)
        check(bright_pixels(d.screenshot("muted"), mark) > 20, "%s: Ctrl+M draws the mute mark on the window" % name)
        keep(d, "muted-" + name, win)
        d.activate(win)
        d.key("ctrl+m")
        time.sleep(0.3)
        check(bright_pixels(d.screenshot("unmuted-again"), mark) == 0, "%s: Ctrl+M again takes the mark away" % name)

        # The pop-up menu, as a picture.
        d.right_click(area[0] + area[2] - 40, area[1] + area[3] - 200)
        time.sleep(0.3)
        menu = d.screenshot("popup")
        folder = os.environ.get("AURELO_SCREENSHOTS") or d.tmp
        d.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (260, 300, area[0] + area[2] - 40,
               area[1] + area[3] - 200), "+repage", os.path.join(folder, "popup-" + name + ".png")])
        check(menu is not None, "%s: the pop-up menu opens" % name)
        d.key("Escape")

        # The three fixed dialogs: no minimise, no maximise, no resizing. The
        # about box first: the other two stay above every window.
        d.activate(win)
        d.key("alt+h", "a")
        about = window(d, t["about"])
        time.sleep(0.4)
        keep(d, "about-" + name, about)
        about_actions = allowed_actions(d, about)
        about_fixed = fixed_size(d, about)
        d.key("Return")
        wait_for(lambda: not d.find_windows("^%s$" % re.escape(t["about"])), 5, "the about box to close")
        shown = {}
        for which, keys in (("sound", ("alt+o", "s")), ("design", ("alt+o", "d"))):
            d.activate(win)
            d.key(*keys)
            shown[which] = window(d, t[which])
            time.sleep(0.4)
            keep(d, which + "-" + name, shown[which])
        seen = [(which, allowed_actions(d, w), fixed_size(d, w)) for which, w in shown.items()]
        for which, actions, fixed in seen + [("about", about_actions, about_fixed)]:
            check("_NET_WM_ACTION_CLOSE" in actions and "MINIMIZE" not in actions and "MAXIMIZE" not in actions,
                  "%s: %s can be closed but neither minimised nor maximised (%s)"
                  % (name, t[which], actions.split("=")[-1].strip()))
            check("_NET_WM_ACTION_RESIZE" not in actions and fixed,
                  "%s: %s has a fixed size" % (name, t[which]))

        # F1 in the design dialog: the help shows above it, and stays above
        # when the dialog is clicked; a click on the help keeps it in front.
        design = shown["design"]
        d.activate(design)
        d.key("F1")
        helpwin = window(d, t["help"])
        time.sleep(0.5)
        order = stacking(d)
        check(order.index(helpwin) > order.index(design),
              "%s: the help asked from the design dialog shows above it" % name)
        keep(d, "help-over-design-" + name, helpwin)
        dx, dy, dw, dh = d.geometry(design)
        hx, hy, hw, hh = d.geometry(helpwin)
        # A part of the dialog the help does not cover, else its title bar.
        spot = (dx + 4, dy + 4) if not (hx <= dx + 4 < hx + hw and hy <= dy + 4 < hy + hh) else None
        if spot is None:
            ox, oy, ow, _ = d.outer_geometry(design)
            spot = (ox + 4, oy + 4)
        d.click(*spot)
        time.sleep(0.5)
        order = stacking(d)
        check(order.index(helpwin) > order.index(design),
              "%s: a click on the dialog leaves the help above it" % name)
        d.click(hx + hw // 2, hy + hh // 2)
        time.sleep(0.4)
        active = d.run(["xdotool", "getactivewindow"], check=False).strip()
        check(active == str(helpwin), "%s: a click on the help makes it the active window" % name)
        d.key("Escape")
        wait_for(lambda: not d.find_windows("^%s$" % re.escape(t["help"])), 5, "the help to close")

        d.activate(win)
        d.key("ctrl+q")
        check(d.wait_gone(d.app) == 0, "%s: Ctrl+Q ends the program with 0" % name)


def picture_chooser_folder(aurelo):
    for name, lang in LANGUAGES:
        t = TITLES[name]
        with Desktop("ten-minutes-pictures-" + name, aurelo=aurelo) as d:
            # The user's pictures folder by the XDG user dirs, not ~/Pictures;
            # the program starts from another folder.
            fotos = os.path.join(d.home, "Fotos")
            os.makedirs(fotos)
            os.makedirs(os.path.join(d.home, "Pictures"))
            os.makedirs(os.path.join(d.home, ".config"), exist_ok=True)
            with open(os.path.join(d.home, ".config", "user-dirs.dirs"), "w") as f:
                f.write('# written by xdg-user-dirs-update\nXDG_PICTURES_DIR="$HOME/Fotos"\n')
            picture = os.path.join(fotos, "sunset.png")
            subprocess.run(["convert", "-size", "64x48", "xc:rgb(0,200,200)", picture], check=True)
            d.start_aurelo(env=d.env(LANG=lang))
            win = d.window
            time.sleep(0.5)
            x, y, w, h = d.client_area(win)
            d.activate(win)
            d.key("alt+o", "d")
            design = window(d, t["design"])
            d.activate(design)
            d.key("alt+i", "space")
            chooser = window(d, t["chooser"])
            time.sleep(1.0)
            keep(d, "picture-chooser-" + name, chooser)
            # A name without a folder is looked for where the chooser is.
            d.xdo("type", "--delay", "30", "sunset.png")
            d.key("Return")
            wait_for(lambda: not d.find_windows("^%s$" % re.escape(t["chooser"])), 5, "the chooser to close")
            time.sleep(0.3)
            got = d.screenshot("picture").at(x + w - 6, y + h - 6)
            check(got == (0, 200, 200), "%s: the chooser opened in ~/Fotos, the pictures folder of the user dirs: "
                  "the picture typed by name shows (pixel %s)" % (name, got))
            d.activate(win)
            d.key("ctrl+q")
            check(d.wait_gone(d.app) == 0, "%s: closes with 0" % name)
            ini = {k.lower(): v for s, keys in d.read_ini() for k, v in keys}
            check(ini["bgimage"] == picture, "%s: the picture chosen is saved (%s)" % (name, ini["bgimage"]))


def main(aurelo):
    for name, lang in LANGUAGES:
        dialogs_help_and_mute(aurelo, name, lang)
    picture_chooser_folder(aurelo)


if __name__ == "__main__":
    main(sys.argv[1])
