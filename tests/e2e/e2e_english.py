#!/usr/bin/env python3
"""The real program under an English locale: mixers show its sound by an
English name, the menus answer to their English access keys, every window
comes up with its English title, and a picture of each is kept for a person
to look at. Usage: e2e_english.py <aurelo binary>

With AURELO_SCREENSHOTS naming a folder, the pictures (PNG) are written there."""

import os
import subprocess
import sys
import time

from desktop import Desktop, check, wait_for


def window(d, title):
    wins = wait_for(lambda: d.find_windows("^%s$" % title), 10, "the window " + title)
    return wins[0]


def keep(d, name, where):
    """Writes a window, frame and all, or a rect (x, y, w, h) of the screen as <name>.png."""
    folder = os.environ.get("AURELO_SCREENSHOTS") or d.tmp
    os.makedirs(folder, exist_ok=True)
    time.sleep(0.7)  # placed by the window manager, painted
    x, y, w, h = d.outer_geometry(where) if isinstance(where, int) else where
    path = os.path.join(folder, name + ".png")
    d.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, max(x, 0), max(y, 0)),
           "+repage", path])
    check(os.path.getsize(path) > 0, "picture of " + name)
    return path


def main(aurelo):
    with Desktop("english", aurelo=aurelo) as d:
        d.start_aurelo(env=d.env(LANG="en_US.UTF-8"))
        win = d.window
        # Mixers show the synthesizer's stream by its name in the interface's language.
        wait_for(lambda: 'media.name = "Built-in Synthesizer"' in d.run(["pactl", "list", "sink-inputs"], check=False),
                 10, "the synthesizer's stream, named in English")
        time.sleep(0.5)
        x, y, w, h = d.outer_geometry(win)

        # The Options menu opened with its English access key.
        d.activate(win)
        d.key("alt+o")
        keep(d, "options-menu", (x, y, 260, 140))
        d.key("Escape", "Escape")

        # The pop-up menu, with the same names.
        px, py = x + w // 2 + 120, y + h // 2
        d.click(px, py, button=3)
        time.sleep(0.4)
        keep(d, "popup-menu", (px - 4, py - 4, 200, 120))
        d.key("Escape")

        d.activate(win)
        d.key("alt+o", "s")
        sound = window(d, "Sound Settings")
        keep(d, "sound-settings", sound)

        d.activate(win)
        d.key("alt+o", "d")
        design = window(d, "Design Settings")
        keep(d, "design-settings", design)

        # "Background &Image" reaches the "..." button; its file dialog is
        # Qt's own, in English too.
        d.activate(design)
        d.key("alt+i", "space")
        picker = window(d, "Select Background Image")
        keep(d, "select-background-image", picker)
        d.key("Escape")
        wait_for(lambda: not d.find_windows("^Select Background Image$"), 5, "the file dialog to close")

        # The settings dialogs stay above every other window: out of the way.
        for dialog, title in ((design, "Design Settings"), (sound, "Sound Settings")):
            d.close_box(dialog)
            wait_for(lambda: not d.find_windows("^%s$" % title), 5, title + " to close")

        d.activate(win)
        d.key("alt+h", "a")
        about = window(d, "About Aurelo")
        keep(d, "about-aurelo", about)
        d.key("Return")
        wait_for(lambda: not d.find_windows("^About Aurelo$"), 5, "the about box to close")

        d.activate(win)
        d.key("F1")
        help_win = window(d, "Aurelo Help")
        keep(d, "aurelo-help", help_win)

        check(d.app.poll() is None, "still running after every window")
        d.activate(win)
        d.key("alt+f", "q")
        check(d.wait_gone(d.app) == 0, "File > Quit by its English access keys ends the program with 0")


if __name__ == "__main__":
    main(sys.argv[1])
