#!/usr/bin/env python3
"""The Debian package as a user gets it.

Makes the package with cpack into a temporary folder, checks its control
fields and contents, unpacks it with dpkg-deb -x and runs the aurelo inside
on a throw-away desktop: it must play while the pointer moves, and, as an
installed copy whose folder it may not write, keep its settings in the
user's ~/.config/Aurelo/. Run by root as /usr/bin/aurelo (in a mount
namespace), it keeps root's settings in root's ~/.config/Aurelo/ and writes
nothing beside itself. Then lintian (no errors allowed) and appstreamcli
look at the package, where they are installed.

Usage: test_package.py <build folder>
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from common import AUDIBLE_RMS, check_ini_shape, play  # noqa: E402
from desktop import Desktop, TestFailure, check, read_ini  # noqa: E402

NOBODY = 65534

CONTENTS = [
    "./usr/bin/aurelo",
    "./usr/share/applications/aurelo.desktop",
    "./usr/share/icons/hicolor/scalable/apps/aurelo.svg",
    "./usr/share/icons/hicolor/32x32/apps/aurelo.png",
    "./usr/share/icons/hicolor/48x48/apps/aurelo.png",
    "./usr/share/icons/hicolor/256x256/apps/aurelo.png",
    "./usr/share/man/man1/aurelo.1.gz",
    "./usr/share/doc/aurelo/copyright",
    "./usr/share/doc/aurelo/changelog.Debian.gz",
]


class SettingsAt:
    """A settings file where check_ini_shape can read it."""

    def __init__(self, path):
        self.path = path

    def read_ini(self):
        return read_ini(self.path)


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kw)


def make_package(build, out):
    r = run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")])
    check(r.returncode == 0, "cpack -G DEB succeeds" + ("" if r.returncode == 0 else ": " + r.stdout + r.stderr))
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    debs = glob.glob(os.path.join(out, "*.deb"))
    check(len(debs) == 1 and os.path.basename(debs[0]).startswith("aurelo_")
          and os.path.basename(debs[0]).endswith("_%s.deb" % arch),
          "one package named aurelo_<version>_%s.deb (got %s)" % (arch, [os.path.basename(d) for d in debs]))
    return debs[0]


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).stdout.strip()


def check_package(deb):
    version = field(deb, "Version")
    check(os.path.basename(deb) == "aurelo_%s_%s.deb" % (version, field(deb, "Architecture")),
          "the file name carries the version %s" % version)
    check(field(deb, "Section") == "sound", "Section: sound")
    check(field(deb, "Recommends") == "fluid-soundfont-gm | timgm6mb-soundfont, qt6-wayland",
          "Recommends: fluid-soundfont-gm | timgm6mb-soundfont, qt6-wayland (%s)" % field(deb, "Recommends"))
    depends = field(deb, "Depends")
    check(all(lib in depends for lib in ("libfluidsynth", "libqt6widgets6", "libc6")),
          "Depends comes from the shared libraries: %s" % depends)
    listing = run(["dpkg-deb", "-c", deb]).stdout
    paths = {line.split()[-1] if " -> " not in line else line.split(" -> ")[0].split()[-1]
             for line in listing.splitlines()}
    missing = [p for p in CONTENTS if p not in paths]
    if not [p for p in paths if p.startswith("./usr/share/metainfo/") and p.endswith(".metainfo.xml")]:
        missing.append("./usr/share/metainfo/<id>.metainfo.xml")
    check(not missing, "the package holds the program, desktop file, icons, metainfo, manual page, "
          "copyright and changelog (missing: %s)" % missing)
    owners = {tuple(line.split()[1].split("/")) for line in listing.splitlines()}
    check(owners == {("root", "root")}, "every file belongs to root (got %s)" % owners)
    print("package: %s, %d bytes; Depends: %s" % (os.path.basename(deb), os.path.getsize(deb), depends),
          flush=True)
    return version


def check_unpacked(root, version):
    exe = os.path.join(root, "usr", "bin", "aurelo")
    sections = run(["readelf", "-S", "-W", exe]).stdout
    check(".symtab" not in sections, "the packaged program is stripped")
    env = {"PATH": "/usr/bin:/bin", "HOME": root, "LANG": "C.UTF-8"}
    r = run([exe, "--version"], env=env)
    # The package's version is the program's, then the package's own revision
    # and the release it is built for (1.0.0.0-1+deb12).
    upstream = version.rsplit("-", 1)[0]
    check(r.returncode == 0 and upstream in r.stdout, "the packaged program says its version %s (%r)"
          % (upstream, r.stdout))
    with open(os.path.join(root, "usr", "share", "doc", "aurelo", "copyright"), encoding="utf-8") as f:
        copyright_text = f.read()
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE"),
              encoding="utf-8") as f:
        last_line = [l for l in f.read().splitlines() if l.strip()][-1].strip()
    check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
          and "License: MIT" in copyright_text and last_line in copyright_text,
          "copyright is machine-readable and carries the MIT text of LICENSE")


def plays_installed(root):
    with Desktop("package") as d:
        exe = os.path.join(root, "usr", "bin", "aurelo")
        bindir = os.path.dirname(exe)
        os.chmod(bindir, 0o555)
        user = None
        # A home of the user's own: the desktop's helpers have written theirs.
        home = os.path.join(d.tmp, "user-home")
        os.mkdir(home, 0o755)
        env = d.env(HOME=home, XDG_CONFIG_HOME=None)
        if os.geteuid() == 0:
            # Root may write anywhere: the installed copy runs as an ordinary user,
            # whose own folders these are, and reaches the test's sound server.
            user = str(NOBODY)
            for p in (home, d.xdg):
                os.chown(p, NOBODY, NOBODY)
            os.chmod(d.pulse_run, 0o711)
            env.pop("PULSE_RUNTIME_PATH")
            env.pop("PULSE_STATE_PATH")
        d.exe = exe
        d.start_aurelo(env=env, user=user)
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)
        stats, moved = play(d, area)
        check(stats["rms"] > AUDIBLE_RMS, "the packaged program plays while the pointer moves (RMS %.4f)"
              % stats["rms"])
        d.close_box(win)
        code = d.wait_gone(d.app)
        check(code == 0, "closed, the packaged program ends with 0 (got %s)" % code)
        check(os.listdir(bindir) == ["aurelo"], "nothing written beside the installed program (%s)"
              % os.listdir(bindir))
        ini = os.path.join(home, ".config", "Aurelo", "AURELO.INI")
        check(os.path.isfile(ini), "the settings are in the user's ~/.config/Aurelo/AURELO.INI")
        check_ini_shape(SettingsAt(ini))


def root_runs_installed(root):
    """The packaged program at /usr/bin/aurelo, run by root, keeps root's
    settings in root's ~/.config/Aurelo/ and reads and writes nothing beside
    itself. The unpacked /usr/bin is mounted over the real one in a mount
    namespace of the program's own, so the machine's /usr/bin is untouched."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: running the package's /usr/bin/aurelo needs root and unshare", flush=True)
        return
    bindir = os.path.join(root, "usr", "bin")
    os.chmod(bindir, 0o755)
    # Left by an earlier run as root before installed copies kept off their
    # folder: an installed copy must not take it over.
    beside = os.path.join(bindir, "AURELO.INI")
    stale = "[Sound]\nVolume=7\n"
    with open(beside, "w", encoding="utf-8") as f:
        f.write(stale)
    with Desktop("package-root") as d:
        home = os.path.join(d.tmp, "root-home")
        os.mkdir(home, 0o700)
        env = d.env(HOME=home, XDG_CONFIG_HOME=None)
        # unshare and sh exec in place: the window's process is the one started.
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$1" /usr/bin && exec /usr/bin/aurelo', "sh", bindir]
        p = d.spawn(argv, env=env, log=os.path.join(d.tmp, "aurelo-root.log"))
        d.app = p
        win = d.wait_main_window(p)
        time.sleep(0.5)
        d.close_box(win)
        code = d.wait_gone(p)
        check(code == 0, "closed, /usr/bin/aurelo run as root ends with 0 (got %s): %s" % (code, d.log(p)))
        ini = os.path.join(home, ".config", "Aurelo", "AURELO.INI")
        check(os.path.isfile(ini), "root's settings are in root's ~/.config/Aurelo/AURELO.INI")
        check_ini_shape(SettingsAt(ini))
        volumes = [dict(keys).get("Volume") for name, keys in read_ini(ini) if name == "Sound"]
        check(volumes and "7" not in volumes,
              "the file beside the program was not taken over (Volume %s)" % volumes)
        check(sorted(os.listdir(bindir)) == ["AURELO.INI", "aurelo"],
              "nothing written beside /usr/bin/aurelo (%s)" % sorted(os.listdir(bindir)))
        with open(beside, encoding="utf-8") as f:
            check(f.read() == stale, "the file beside the program is left as it was")
    os.remove(beside)


def checkers(deb, root, tmp):
    # The checkers' own temporary files go in the test's folder: lintian
    # leaves an mldbm-elf-* behind in /tmp.
    tools_tmp = os.path.join(tmp, "tools-tmp")
    os.mkdir(tools_tmp)
    env = dict(os.environ, TMPDIR=tools_tmp)
    if shutil.which("lintian"):
        r = run(["lintian", "--fail-on", "error", "--allow-root", "--tag-display-limit", "0", deb], env=env)
        print(r.stdout + r.stderr, flush=True)
        errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
        check(r.returncode == 0 and not errors, "lintian reports no errors (%s)" % errors)
    else:
        print("skipped: lintian is not installed", flush=True)
    if shutil.which("appstreamcli"):
        metainfo = glob.glob(os.path.join(root, "usr", "share", "metainfo", "*.metainfo.xml"))[0]
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        check('<launchable type="desktop-id">aurelo.desktop</launchable>' in text,
              "the metainfo names the desktop file as its launchable")
        check("<developer id=" in text and "<control>pointing</control>" in text,
              "the metainfo names its developer by id and requires a pointer")
        check(".example" not in text, "the metainfo names no address that does not exist")
        check(os.path.isfile(os.path.join(root, "usr", "share", "doc", "aurelo", "screenshot.png")),
              "the screenshot is in the package")
        r = run(["appstreamcli", "validate", "--no-net", metainfo], env=env)
        print(r.stdout + r.stderr, flush=True)
        # Aurelo has no home page, and the metainfo names no address that does
        # not exist: newer AppStream (1.0, Debian 13) warns of the missing one
        # and then fails. Every other warning or error still fails here.
        problems = re.findall(r"^([EW]): \S+: (\S+)", r.stdout + r.stderr, re.M)
        blocking = [p for p in problems if p != ("W", "url-homepage-missing")]
        check(r.returncode == 0 or (problems and not blocking),
              "appstreamcli validate --no-net passes (but for the missing home page) %s" % blocking)
    else:
        print("skipped: appstreamcli is not installed", flush=True)


def main(build):
    tmp = tempfile.mkdtemp(prefix="aurelo-package-")
    os.chmod(tmp, 0o755)
    ok = False
    try:
        deb = make_package(build, os.path.join(tmp, "out"))
        version = check_package(deb)
        root = os.path.join(tmp, "root")
        r = run(["dpkg-deb", "-x", deb, root])
        check(r.returncode == 0, "dpkg-deb -x unpacks the package")
        check_unpacked(root, version)
        checkers(deb, root, tmp)
        plays_installed(root)
        root_runs_installed(root)
        ok = True
    finally:
        if ok:
            shutil.rmtree(tmp, ignore_errors=True)
        else:
            print("kept for inspection:", tmp, flush=True)


if __name__ == "__main__":
    try:
        main(os.path.abspath(sys.argv[1]))
    except TestFailure as e:
        print("FAILED:", e, flush=True)
        sys.exit(1)
