#!/usr/bin/env python3
"""What the program does when the desktop lacks something: no sound server, no
SoundFont, no ALSA sequencer, no display, a folder it may not write. Silent but
working, or one clear message; never a crash.
Usage: e2e_missing_services.py <aurelo binary>"""

import glob
import os
import shutil
import subprocess
import sys
import time

from common import check_ini_shape, close_by, play
from desktop import Desktop, check, read_ini, wait_for


def silent_but_working(d, what):
    win = d.window
    time.sleep(0.5)
    area = d.client_area(win)
    stats, moved = play(d, area, seconds=3)
    check(moved and d.app.poll() is None, "%s: the bars move and the program runs on" % what)
    if d.audio:
        check(stats["max"] == 0.0, "%s: silent (peak %.5f)" % (what, stats["max"]))
    close_by(d, "close box", win)
    return win


def main(aurelo):
    # No ALSA sequencer on this machine at all (no /dev/snd/seq): every scenario
    # runs without one; the device list then holds only the built-in synthesizer.
    with Desktop("no-sound-server", aurelo=aurelo, audio=False) as d:
        d.start_aurelo()
        silent_but_working(d, "no sound server")
        check_ini_shape(d)
        log = d.log(d.app)
        check("Segmentation" not in log and "Aborted" not in log, "no sound server: no crash in the log")

    if os.geteuid() == 0:
        # The SoundFonts hidden in a mount namespace of the program's own.
        with Desktop("no-soundfont", aurelo=aurelo) as d:
            hide = " && ".join("mount -t tmpfs none %s" % p for p in
                               ("/usr/share/sounds", "/usr/share/soundfonts") if os.path.isdir(p))
            argv = ["unshare", "-m", "sh", "-c", hide + ' && exec "$0"', d.exe]
            d.app = d.spawn(argv, log=os.path.join(d.tmp, "aurelo-nosf.log"))
            d.window = d.wait_main_window(d.app)
            silent_but_working(d, "no SoundFont")
    else:
        print("skipped: no SoundFont (hiding the SoundFonts needs a mount namespace, root only)")

    with Desktop("no-display", aurelo=aurelo, wm=False, audio=False) as d:
        env = d.env(DISPLAY=None)
        for k in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(k, None)
        r = subprocess.run([d.exe], env=env, capture_output=True, timeout=30)
        text = (r.stdout + r.stderr).decode(errors="replace").strip()
        check(r.returncode > 0, "no display: ends with a failure status, not a signal (got %d)" % r.returncode)
        check(text != "" and len(text.splitlines()) <= 3, "no display: one clear message: %r" % text)
        check(not os.path.exists(d.ini_path), "no display: no settings file written")

    if os.geteuid() == 0:
        # A folder the user may not write: the program's own folder belongs to root.
        with Desktop("read-only", aurelo=aurelo, audio=False) as d:
            for p in (d.home, d.xdg):
                os.chown(p, 65534, 65534)
            os.chmod(d.app_dir, 0o755)
            os.chmod(d.tmp, 0o755)
            d.start_aurelo(user="65534")
            silent_but_working(d, "read-only folder, no settings file")
            check(not os.path.exists(d.ini_path), "read-only folder: nothing written beside the program")
            found = glob.glob(os.path.join(d.home, ".config", "**", "AURELO.INI"), recursive=True)
            check(len(found) == 1, "read-only folder: the settings went to the user's configuration folder %s" % found)
            check([s for s, _ in read_ini(found[0])] == ["General", "Color", "Design", "Sound"],
                  "the settings file there holds the four sections")

            # With a settings file there that may not be written: read, then one message at close.
            shutil.copy(found[0], d.ini_path)
            os.chmod(d.ini_path, 0o644)
            d.start_aurelo(user="65534")
            win = d.window
            time.sleep(0.5)
            d.close_box(win)
            boxes = wait_for(lambda: [w for w in d.find_windows("^Aurelo$") if w != win
                                      and d.geometry(w)[2] > 3], 10, "the error message")
            shot = d.screenshot("message")
            check(d.app.poll() is None, "the program waits on its message")
            d.activate(boxes[0])
            d.key("Return")
            code = d.wait_gone(d.app)
            check(code == 0, "after the message the program ends with 0 (got %s)" % code)
            check(len(boxes) == 1, "one message box")
    else:
        print("skipped: read-only folder (root ignores file modes; needs a second user)")


if __name__ == "__main__":
    main(sys.argv[1])
