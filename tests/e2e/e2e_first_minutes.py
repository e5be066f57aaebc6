#!/usr/bin/env python3
"""The first minutes of a new user: a German desktop gets the English
interface, Ctrl+M mutes and unmutes what is heard, Ctrl+Q quits having
saved, a second start brings the minimised window back, and the window says
why the built-in synthesizer is silent (no sound server, no SoundFont) until a
SoundFont chosen from the menu plays without a restart. Pictures of the
notices in both languages are kept.
Usage: e2e_first_minutes.py <aurelo binary>

With AURELO_SCREENSHOTS naming a folder, the pictures (PNG) are written there."""

import os
import shutil
import sys
import time

from common import AUDIBLE_RMS, check_ini_shape, play
from desktop import Desktop, check, wait_for

SILENT_RMS = 0.002


def keep(d, name, win):
    """The window, frame and all, as <name>.png."""
    folder = os.environ.get("AURELO_SCREENSHOTS") or d.tmp
    os.makedirs(folder, exist_ok=True)
    x, y, w, h = d.outer_geometry(win)
    path = os.path.join(folder, name + ".png")
    d.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, max(x, 0), max(y, 0)), "+repage", path])
    check(os.path.getsize(path) > 0, "picture of " + name + " at " + path)
    return path


def window(d, title, timeout=10):
    return wait_for(lambda: d.find_windows("^%s$" % title), timeout, "the window " + title)[0]


def hidden(d, win):
    return "_NET_WM_STATE_HIDDEN" in d.wm_state(win)


def german_desktop_mute_and_quit(aurelo):
    with Desktop("first-minutes", aurelo=aurelo) as d:
        d.start_aurelo(env=d.env(LANG="de_DE.UTF-8"))
        win = d.window
        time.sleep(0.5)

        # English under a German locale: the Options menu by its English key.
        d.activate(win)
        d.key("alt+o", "s")
        sound = window(d, "Sound Settings")
        d.close_box(sound)
        wait_for(lambda: not d.find_windows("^Sound Settings$"), 5, "Sound Settings to close")

        area = d.client_area(win)
        stats, _ = play(d, area, seconds=3)
        check(stats["rms"] > AUDIBLE_RMS, "it plays before mute (RMS %.4f)" % stats["rms"])

        d.activate(win)
        d.key("ctrl+m")
        time.sleep(0.5)  # the ended notes' release
        stats, moved = play(d, area, seconds=3, seed=5)
        check(stats["rms"] < SILENT_RMS, "Ctrl+M silences the output while the pointer plays (RMS %.5f)"
              % stats["rms"])
        check(moved, "muted, the bars move as ever")

        d.activate(win)
        d.key("ctrl+m")
        stats, _ = play(d, area, seconds=3, seed=7)
        check(stats["rms"] > AUDIBLE_RMS, "Ctrl+M again brings the sound back (RMS %.4f)" % stats["rms"])

        check(not os.path.exists(d.ini_path), "no settings file before the close")
        d.activate(win)
        asked = time.monotonic()
        d.key("ctrl+q")
        code = d.wait_gone(d.app)
        print("Ctrl+Q to the process's end: %.2f s" % (time.monotonic() - asked), flush=True)
        check(code == 0, "Ctrl+Q ends the program with 0 (got %s)" % code)
        check(os.path.isfile(d.ini_path), "Ctrl+Q saved the settings")
        check_ini_shape(d)


def second_start(aurelo):
    with Desktop("second-start", aurelo=aurelo) as d:
        first = d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        d.xdo("windowminimize", "--sync", win)
        wait_for(lambda: hidden(d, win), 5, "the first window to be minimised")

        second = d.start_aurelo(wait_window=False)
        code = d.wait_gone(second, timeout=10)
        check(code == 255, "a second start ends with 255 (got %s)" % code)
        wait_for(lambda: not hidden(d, win), 5, "the first window to be restored")
        active = wait_for(lambda: d.run(["xdotool", "getactivewindow"], check=False).strip() == str(win),
                          5, "the first window to be active")
        check(active, "a second start restores the minimised window and activates it")
        check(first.poll() is None, "the first copy runs on")
        d.app = first
        # Closed as a user would, once the restored window has settled in its
        # frame (a click at once may land where the frame was a moment ago).
        time.sleep(0.5)
        d.activate(win)
        d.key("ctrl+q")
        check(d.wait_gone(first) == 0, "the first copy closes with 0")


def no_sound_server(aurelo):
    for lang, name in (("C.UTF-8", "ja"), ("en_US.UTF-8", "en")):
        with Desktop("no-server-" + name, aurelo=aurelo, audio=False) as d:
            d.start_aurelo(env=d.env(LANG=lang))
            win = d.window
            time.sleep(3)  # the first look at the synthesizer, a second after the show
            keep(d, "notice-no-sound-server-" + name, win)
            d.close_box(win)
            check(d.wait_gone(d.app) == 0, "no sound server (%s): closes with 0" % name)


def start_without_soundfonts(d, lang):
    """The program with the SoundFonts' folders hidden in a mount namespace of its own."""
    hide = " && ".join("mount -t tmpfs none %s" % p for p in
                       ("/usr/share/sounds", "/usr/share/soundfonts") if os.path.isdir(p))
    argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", hide + ' && exec "$0"', d.exe]
    d.app = d.spawn(argv, env=d.env(LANG=lang), log=os.path.join(d.tmp, "aurelo-nosf.log"))
    d.window = d.wait_main_window(d.app)
    return d.window


def no_soundfont_then_one_chosen(aurelo):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: hiding the SoundFonts needs a mount namespace (root and unshare)", flush=True)
        return
    font = os.path.realpath("/usr/share/sounds/sf2/TimGM6mb.sf2")
    if not os.path.isfile(font):
        print("skipped: no TimGM6mb.sf2 to choose", flush=True)
        return
    for lang, name in (("C.UTF-8", "ja"), ("en_US.UTF-8", "en")):
        with Desktop("no-soundfont-" + name, aurelo=aurelo) as d:
            win = start_without_soundfonts(d, lang)
            time.sleep(3)
            keep(d, "notice-no-soundfont-" + name, win)
            d.close_box(win)
            check(d.wait_gone(d.app) == 0, "no SoundFont (%s): closes with 0" % name)

    with Desktop("soundfont-chosen", aurelo=aurelo) as d:
        chosen = os.path.join(d.tmp, "fonts", "Small GM.sf2")
        os.makedirs(os.path.dirname(chosen))
        shutil.copy(font, chosen)
        win = start_without_soundfonts(d, "en_US.UTF-8")
        time.sleep(0.5)
        area = d.client_area(win)
        stats, _ = play(d, area, seconds=2)
        check(stats["max"] == 0.0, "no SoundFont: silent (peak %.5f)" % stats["max"])

        # The menu's SoundFont item; Qt's own file dialog takes a typed path.
        d.activate(win)
        d.key("alt+o", "f")
        dialog = window(d, "SoundFont")
        d.activate(dialog)
        d.xdo("type", "--delay", 20, chosen)
        d.key("Return")
        wait_for(lambda: not d.find_windows("^SoundFont$"), 5, "the file dialog to close")
        chosen_at = time.monotonic()
        heard = 0.0
        while time.monotonic() - chosen_at < 15 and heard <= AUDIBLE_RMS:
            stats, _ = play(d, area, seconds=2, seed=3)
            heard = stats["rms"]
        print("chosen SoundFont heard after %.1f s" % (time.monotonic() - chosen_at), flush=True)
        check(heard > AUDIBLE_RMS, "a SoundFont chosen from the menu plays without a restart (RMS %.4f)" % heard)
        time.sleep(1.5)
        keep(d, "notice-gone-en", win)
        d.close_box(win)
        check(d.wait_gone(d.app) == 0, "closes with 0")


def saved_notice(aurelo):
    """Pictures of the Saved notice in both languages, over a long path."""
    for lang, name in (("C.UTF-8", "ja"), ("en_US.UTF-8", "en")):
        with Desktop("saved-" + name, aurelo=aurelo) as d:
            music = os.path.join(d.home, "a folder with a rather long name for music", "and another level")
            os.makedirs(music)
            os.makedirs(os.path.join(d.home, ".config"), exist_ok=True)
            with open(os.path.join(d.home, ".config", "user-dirs.dirs"), "w") as f:
                f.write('XDG_MUSIC_DIR="%s"\n' % music)
            d.start_aurelo(env=d.env(LANG=lang))
            win = d.window
            time.sleep(0.5)
            area = d.client_area(win)
            d.activate(win)
            d.key("ctrl+r")
            d.wander((area[0] + 10, area[1] + 10, area[2] - 20, area[3] - 20), 2)
            d.key("ctrl+r")
            time.sleep(0.8)
            keep(d, "notice-saved-" + name, win)
            d.close_box(win)
            check(d.wait_gone(d.app) == 0, "closes with 0")


def main(aurelo):
    german_desktop_mute_and_quit(aurelo)
    second_start(aurelo)
    no_sound_server(aurelo)
    saved_notice(aurelo)
    no_soundfont_then_one_chosen(aurelo)


if __name__ == "__main__":
    main(sys.argv[1])
