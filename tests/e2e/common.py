"""What several scenarios check: the settings file's shape, the bar colours,
sound and motion while the pointer wanders."""

import time

from desktop import TestFailure, check, ini_dict

GENERAL = ["WinState", "WinTop", "WinLeft", "WinWidth", "WinHeight",
           "SoundDlgLeft", "SoundDlgTop", "DesignDlgLeft", "DesignDlgTop"]
COLOR = ["Background", "Upper0", "Lower0", "Upper1", "Lower1", "Active"]
DESIGN = ["BgImage", "EnableBgImage", "StretchBgImage", "HideTitlebar"]
SOUND = ["driver", "Volume", "Stereo"] + ["Prg_%02X" % c for c in range(16)]
ORDER = [("General", GENERAL), ("Color", COLOR), ("Design", DESIGN), ("Sound", SOUND)]

# Loud enough to be notes, far above the null sink's silence (exactly 0).
AUDIBLE_RMS = 0.002


def check_ini_shape(d, strict=True):
    """The four sections, each key once. Strict (a file the program wrote from
    nothing): sections in order, each with its keys in the order of the save.
    Otherwise (an edited file, written in place): names in any case and order."""
    sections = d.read_ini()
    if strict:
        check([s for s, _ in sections] == [s for s, _ in ORDER],
              "settings file holds General, Color, Design, Sound in order (got %s)"
              % [s for s, _ in sections])
        for (name, keys), (_, want) in zip(sections, ORDER):
            check([k for k, _ in keys] == want, "[%s] holds its keys in order" % name)
    ini = ini_dict(sections)
    for name, want in ORDER:
        got = sorted(ini.get(name.lower(), {}))
        check(got == sorted(k.lower() for k in want), "[%s] holds each of its keys once" % name)
    return ini


def gradient(lower, upper):
    """The 12 fill colours bottom to top, as (r, g, b), of colours 0x00BBGGRR."""
    rows = []
    for r in range(12):
        rgb = []
        for shift in (0, 8, 16):
            a = (lower >> shift) & 0xFF
            b = (upper >> shift) & 0xFF
            rgb.append(a + int((b - a) * r / 12))  # truncated toward zero
        rows.append(tuple(rgb))
    return rows


def column_runs(img, x, top, bottom, background):
    """Colours met walking up the line x from bottom to top, runs of 6+ pixels."""
    runs = []
    y = bottom - 1
    while y >= top:
        c = img.at(x, y)
        n = 0
        while y - n >= top and img.at(x, y - n) == c:
            n += 1
        if c != background and n >= 6 and (not runs or runs[-1] != c):
            runs.append(c)
        y -= max(n, 1)
    return runs


def check_bar_colours(d, area, lower0, upper0, lower1, upper1, background=(0, 0, 0)):
    img = d.screenshot("bars")
    x, y, w, h = area
    for name, cx, lo, up in (("left", x + w // 4, lower0, upper0),
                             ("right", x + 3 * w // 4, lower1, upper1)):
        want = gradient(lo, up)
        runs = column_runs(img, cx, y, y + h, background)
        at = [want.index(c) for c in runs if c in want]
        check(len(at) >= 10 and at == sorted(at) and at[0] == 0 and at[-1] == 11,
              "%s column shows its gradient bottom to top: bottom %s, top %s (rows seen %s)"
              % (name, want[0], want[11], at))


def play(d, area, seconds=4.0, seed=1):
    """Wanders over the bar area while recording; returns the sound's figures and
    whether two screenshots taken while wandering differ."""
    x, y, w, h = area
    inner = (x + 10, y + 10, w - 20, h - 20)
    rec = d.start_recording("play-%d" % seed)
    d.wander(inner, seconds / 2, seed=seed)
    a = d.screenshot("play-a")
    d.wander(inner, seconds / 2, seed=seed + 1)
    b = d.screenshot("play-b")
    stats = d.stop_recording(rec)
    moved = a.region(x, y, w, h) != b.region(x, y, w, h)
    return stats, moved


def close_by(d, how, win):
    """Closes the main window one of the three ways and waits for the program."""
    x, y, w, h = d.geometry(win)
    if how == "close box":
        d.close_box(win)
    elif how == "menu":
        d.activate(win)
        d.key("alt+f")
        d.key("x")
    elif how == "pop-up":
        d.right_click(x + w // 2, y + h - 15)
        d.key("x")
    else:
        raise ValueError(how)
    code = d.wait_gone(d.app)
    check(code == 0, "closed by the %s, the program ends with 0 (got %s)" % (how, code))


def edit_ini(d, changes):
    """Sets keys of the settings file as a person editing it would: each
    {(section, key): value} replaces the key's line in its section."""
    lines = open(d.ini_path, encoding="utf-8").read().splitlines()
    section = None
    left = dict(((s.lower(), k.lower()), v) for (s, k), v in changes.items())
    for i, line in enumerate(lines):
        t = line.strip()
        if t.startswith("[") and t.endswith("]"):
            section = t[1:-1].lower()
        elif "=" in t:
            k = t.split("=", 1)[0].strip()
            if (section, k.lower()) in left:
                lines[i] = "%s=%s" % (k, left.pop((section, k.lower())))
    if left:
        raise TestFailure("keys not in the settings file: %s" % sorted(left))
    d.write_ini("\n".join(lines) + "\n")
