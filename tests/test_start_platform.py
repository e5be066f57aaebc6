#!/usr/bin/env python3
"""The real program on a Wayland session where Qt cannot start: without Qt's
Wayland platform plugin the one line on standard error names the plugin, the
package to install and QT_QPA_PLATFORM=xcb; with the plugin, the Wayland
display that could not be opened. No display server is needed: the plugin is
hidden by a qt.conf beside a copy of the program, whose plugin folder holds
only the X11 platform. Usage: test_start_platform.py <path to aurelo>"""

import glob
import os
import subprocess
import sys
import tempfile

PLATFORMS = "/usr/lib/%s/qt6/plugins/platforms"


def fail(what):
    print("FAILED:", what, flush=True)
    sys.exit(1)


def check(cond, what):
    if not cond:
        fail(what)
    print("ok:", what, flush=True)


def qt_platforms():
    found = glob.glob(PLATFORMS % "*")
    if not found:
        fail("no Qt 6 platform plugin folder under /usr/lib")
    return found[0]


def start(exe, tmp, args=(), **env):
    base = {"PATH": "/usr/bin:/bin", "HOME": tmp, "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": tmp}
    base.update(env)
    r = subprocess.run([exe] + list(args), env=base, capture_output=True, timeout=30)
    lines = [l for l in r.stderr.decode(errors="replace").splitlines() if l.strip()]
    return r.returncode, lines


def main(aurelo):
    system = qt_platforms()
    # Up to Qt 6.10 libqwayland-egl.so and libqwayland-generic.so; from 6.11 on libqwayland.so.
    wayland = sorted(glob.glob(os.path.join(system, "libqwayland*.so")))
    check(wayland, "Qt's Wayland platform plugin is installed (package qt6-wayland)")
    with tempfile.TemporaryDirectory(prefix="aurelo-platform-") as tmp:
        # A copy of the program that sees Qt's plugins without the Wayland one.
        hidden = os.path.join(tmp, "hidden")
        os.makedirs(os.path.join(hidden, "plugins", "platforms"))
        os.symlink(os.path.join(system, "libqxcb.so"), os.path.join(hidden, "plugins", "platforms", "libqxcb.so"))
        with open(os.path.join(hidden, "qt.conf"), "w") as f:
            f.write("[Paths]\nPlugins=%s\n" % os.path.join(hidden, "plugins"))
        subprocess.run(["cp", aurelo, os.path.join(hidden, "aurelo")], check=True)
        # And one whose Wayland plugin has the name Qt 6.11 gives it.
        renamed = os.path.join(tmp, "renamed")
        os.makedirs(os.path.join(renamed, "plugins", "platforms"))
        for name, target in (("libqxcb.so", "libqxcb.so"), ("libqwayland.so", wayland[-1])):
            os.symlink(os.path.join(system, target), os.path.join(renamed, "plugins", "platforms", name))
        with open(os.path.join(renamed, "qt.conf"), "w") as f:
            f.write("[Paths]\nPlugins=%s\n" % os.path.join(renamed, "plugins"))
        subprocess.run(["cp", aurelo, os.path.join(renamed, "aurelo")], check=True)
        plain = os.path.join(tmp, "plain")
        os.mkdir(plain)
        subprocess.run(["cp", aurelo, os.path.join(plain, "aurelo")], check=True)

        missing = ['"wayland" is not installed', "qt6-wayland", "QT_QPA_PLATFORM=xcb"]
        cases = [
            ("no Wayland plugin, platform left to Qt", hidden, {"WAYLAND_DISPLAY": "wayland-9"},
             missing + ['"wayland-9"']),
            ("no Wayland plugin, QT_QPA_PLATFORM=wayland", hidden,
             {"WAYLAND_DISPLAY": "/nowhere/wayland-0", "QT_QPA_PLATFORM": "wayland"},
             missing + ['"/nowhere/wayland-0"']),
            ("Wayland plugin installed, no compositor", plain, {"WAYLAND_DISPLAY": "wayland-9"},
             ['cannot open the Wayland display "wayland-9"']),
            ("Wayland plugin named libqwayland.so, no compositor", renamed, {"WAYLAND_DISPLAY": "wayland-9"},
             ['cannot open the Wayland display "wayland-9"']),
        ]
        for what, folder, env, said in cases:
            code, lines = start(os.path.join(folder, "aurelo"), tmp, **env)
            check(code == 1, "%s: exit status 1 (got %d)" % (what, code))
            check(len(lines) == 1, "%s: exactly one line on stderr (got %r)" % (what, lines))
            check(all(s in lines[0] for s in said), "%s: the line says %s (%r)" % (what, said, lines[0]))
            check(("qt6-wayland" in lines[0]) == (folder == hidden),
                  "%s: the package is named only when the plugin is missing" % what)
            check(not os.path.exists(os.path.join(folder, "AURELO.INI")), "%s: no settings file written" % what)

        # The platform named on the command line, in each way Qt's options are
        # written, wins over the environment, as it does for Qt.
        exe = os.path.join(plain, "aurelo")
        unknown = ['platform "nonexistent"', "no such platform plugin", "available: ", "xcb"]
        cases = [
            (["-platform", "nonexistent"], {"DISPLAY": ":7"}, unknown),
            (["--platform", "nonexistent"], {"DISPLAY": ":7", "QT_QPA_PLATFORM": "xcb"}, unknown),
            (["-platform=nonexistent"], {"DISPLAY": ":7"}, unknown),
            (["--platform=xcb"], {"WAYLAND_DISPLAY": "wayland-9"}, ["-platform xcb needs DISPLAY"]),
            (["-platform", "wayland"], {"DISPLAY": ":7"}, ["-platform wayland needs WAYLAND_DISPLAY"]),
        ]
        for args, env, said in cases:
            what = "aurelo %s with %s" % (" ".join(args), env)
            code, lines = start(exe, tmp, args, **env)
            check(code == 1, "%s: exit status 1 (got %d)" % (what, code))
            check(len(lines) == 1, "%s: exactly one line on stderr (got %r)" % (what, lines))
            check(all(s in lines[0] for s in said) and "X display" not in lines[0],
                  "%s: the line says %s (%r)" % (what, said, lines[0]))
    print("PASSED", flush=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    main(os.path.abspath(sys.argv[1]))
