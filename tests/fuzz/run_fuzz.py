#!/usr/bin/env python3
"""Runs one fuzz target for a bounded time from a seed corpus made here.

Usage: run_fuzz.py <profile|picture> <fuzzer binary> <seconds> [corpus dir] [libFuzzer flags]
Seeds are made afresh: settings files as the program writes them and as people
edit them, and small pictures of every kind the loader meets, drawn by ImageMagick.
Without a corpus dir the corpus lives in a temporary folder that is removed after
a clean run. Exit status: 0 only when the fuzzer found no crash, hang, leak or
out-of-memory; the fuzzer's own figures are printed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

DEFAULT_INI = """[General]
WinState=0
WinTop=272
WinLeft=320
WinWidth=640
WinHeight=480
SoundDlgLeft=370
SoundDlgTop=322
DesignDlgLeft=420
DesignDlgTop=372
[Color]
Background=0
Upper0=8388736
Lower0=8388608
Upper1=65280
Lower1=8388608
Active=255
[Design]
BgImage=
EnableBgImage=0
StretchBgImage=0
HideTitlebar=0
[Sound]
driver=0
Volume=90
Stereo=0
""" + "".join("Prg_%02X=1\n" % c for c in range(16))

EDITED_INI = """; edited by hand
[general]
  WinWidth = 0x280
WinHeight=four hundred
WinState=2
[COLOR]
Background=0xFF
Upper0=-1
Lower0=0x
Active=99999999999
[Design]
EnableBgImage=2
BgImage=/nonexistent/背景.png
[Sound]
Driver=7
Prg_03=42
prg_0a = 0X10
[Sound]
Volume=1
"""


def ini_seeds(d):
    seeds = {
        "default.ini": DEFAULT_INI.encode(),
        "edited.ini": EDITED_INI.encode(),
        "crlf_bom.ini": b"\xef\xbb\xbf" + DEFAULT_INI.replace("\n", "\r\n").encode(),
        "no_last_newline.ini": DEFAULT_INI.rstrip("\n").encode(),
        "latin1.ini": b"[Design]\nBgImage=/tmp/\xe9t\xe9.png\n[Sound\nVolume=5",
        "lone_cr.ini": DEFAULT_INI.replace("\n", "\r").encode(),
        "utf16le_bom.ini": b"\xff\xfe" + EDITED_INI.replace("\n", "\r\n").encode("utf-16-le"),
        "utf16be_bom.ini": b"\xfe\xff" + DEFAULT_INI.encode("utf-16-be"),
    }
    for name, data in seeds.items():
        # the last byte picks the key written by the fuzz target
        with open(os.path.join(d, name), "wb") as f:
            f.write(data + b"\x07")


def picture_seeds(d):
    base = os.path.join(d, "base.ppm")
    subprocess.run(["convert", "-size", "7x5", "gradient:red-blue", base], check=True)
    jobs = [
        ("seed.bmp", [base]), ("seed.png", [base]), ("seed.jpg", [base]),
        ("seed.gif", [base]), ("seed.tif", [base]), ("seed.webp", [base]),
        ("seed.ico", [base]), ("seed.xpm", [base]), ("seed.tga", [base]),
        ("grey16.png", [base, "-colorspace", "Gray", "-depth", "16"]),
        ("alpha.png", [base, "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"]),
        ("palette.png", [base, "-colors", "4", "-type", "Palette"]),
        ("mono.pbm", [base, "-monochrome"]),
        ("grey.pgm", [base, "-colorspace", "Gray"]),
        ("rgb16.ppm", [base, "-depth", "16"]),
        ("progressive.jpg", [base, "-interlace", "Plane"]),
        ("grey.jpg", [base, "-colorspace", "Gray"]),
        ("cmyk.jpg", [base, "-colorspace", "CMYK"]),
        ("subsampled.jpg", [base, "-sampling-factor", "2x2", "-quality", "30"]),
    ]
    for name, args in jobs:
        fmt_out = os.path.join(d, name)
        r = subprocess.run(["convert"] + args + [fmt_out], capture_output=True)
        if r.returncode != 0:
            print("seed %s not made: %s" % (name, r.stderr.decode(errors="replace").strip()))
    # two frames, the loader takes the first
    subprocess.run(["convert", "-delay", "10", base, "-negate", base, os.path.join(d, "anim.gif")],
                   check=False)
    os.unlink(base)
    with open(os.path.join(d, "ppm_ascii.ppm"), "w") as f:
        f.write("P3\n3 2\n255\n255 0 0 0 255 0 0 0 255\n1 2 3 4 5 6 7 8 9\n")


def main():
    kind, fuzzer, seconds = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
    keep = len(sys.argv) > 4
    corpus = os.path.abspath(sys.argv[4]) if keep else tempfile.mkdtemp(prefix="aurelo-fuzz-")
    extra = sys.argv[5:]
    os.makedirs(corpus, exist_ok=True)
    work = tempfile.mkdtemp(prefix="aurelo-fuzz-work-")
    ok = False
    try:
        if not os.listdir(corpus):
            (ini_seeds if kind == "profile" else picture_seeds)(corpus)
        argv = [fuzzer, "-max_total_time=%d" % seconds, "-timeout=10", "-rss_limit_mb=2560",
                "-malloc_limit_mb=2560", "-print_final_stats=1", "-artifact_prefix=" + work + "/"] + extra + [
                corpus]
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1",
                   UBSAN_OPTIONS="print_stacktrace=1")
        started = time.monotonic()
        r = subprocess.run(argv, cwd=work, env=env, capture_output=True, text=True,
                           errors="replace", timeout=seconds + 120)
        elapsed = time.monotonic() - started
        log = r.stderr
        stats = dict(re.findall(r"^stat::(\w+):\s*(\d+)", log, re.M))
        # With -fork the jobs' figures come as "#runs: cov: ... exec/s N oom/timeout/crash: a/b/c".
        forked = re.findall(r"^#(\d+): cov: .*exec/s (\d+) oom/timeout/crash: (\d+)/(\d+)/(\d+)", log, re.M)
        if forked:
            runs, rate, ooms, timeouts, crashes = forked[-1]
            stats.setdefault("number_of_executed_units", runs)
            stats.setdefault("average_exec_per_sec", rate)
            print("fork jobs: %s out-of-memory, %s timeouts, %s crashes" % (ooms, timeouts, crashes))
        cov = re.findall(r"cov: (\d+) ft: (\d+)", log)
        artifacts = [f for f in os.listdir(work) if re.match(r"(crash|timeout|oom|leak|slow-unit)-", f)]
        print("%s: %s runs in %.0f s, %s per second, peak RSS %s MB, corpus %d files, "
              "coverage %s"
              % (kind, stats.get("number_of_executed_units", "?"), elapsed,
                 stats.get("average_exec_per_sec", "?"), stats.get("peak_rss_mb", "?"),
                 len(os.listdir(corpus)), ("cov %s ft %s" % cov[-1]) if cov else "?"))
        bad = [a for a in artifacts if not a.startswith("slow-unit")]
        if r.returncode != 0 or bad:
            print(log[-6000:])
            print("FAILED: status %d, artifacts %s (kept in %s)" % (r.returncode, bad, work))
            sys.exit(1)
        print("0 crashes, 0 hangs, 0 leaks, 0 out-of-memory")
        ok = True
    finally:
        if ok:
            shutil.rmtree(work, ignore_errors=True)
            if not keep:
                shutil.rmtree(corpus, ignore_errors=True)


if __name__ == "__main__":
    main()
