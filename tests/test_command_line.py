#!/usr/bin/env python3
"""The real program's command line, with no display and no Qt platform named:
--help and --version answer and exit 0 (also while another copy runs), an
unknown option, a missing value or an argument that is not an option gives one
short line on stderr and exit 2; an answer that cannot be written exits non-zero.

Usage: test_command_line.py <path to aurelo> <version>
"""

import fcntl
import os
import pty
import subprocess
import sys
import tempfile


def main(aurelo, version):
    failures = []
    with tempfile.TemporaryDirectory(prefix="aurelo-cmdline-") as tmp:
        exe = os.path.join(tmp, "aurelo")
        subprocess.run(["cp", aurelo, exe], check=True)
        run_dir = os.path.join(tmp, "run")
        os.mkdir(run_dir, 0o700)
        env = {"PATH": "/usr/bin:/bin", "HOME": tmp, "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": run_dir}
        fifo = os.path.join(tmp, "sheet.fifo")
        os.mkfifo(fifo)
        big = os.path.join(tmp, "big.qss")
        with open(big, "w") as f:
            f.write("QWidget { color: red; }\n" * 60000)
        small = os.path.join(tmp, "small.qss")
        with open(small, "w") as f:
            f.write("QWidget { color: red; }\n")

        # (arguments, exit status, text stdout must hold, stderr lines)
        cases = [
            (["--version"], 0, "aurelo %s\n" % version, 0),
            (["-v"], 0, "aurelo %s\n" % version, 0),
            (["--help"], 0, "Usage: aurelo [options]", 0),
            (["-h"], 0, "--version", 0),
            (["--help-all"], 0, "--help", 0),
            (["--no-such-option"], 2, None, 1),
            (["-x"], 2, None, 1),
            (["-platform", "offscreen", "--version"], 0, "aurelo %s\n" % version, 0),  # Qt's own, accepted
            (["-style"], 2, None, 1),  # Qt's option, its value missing
            (["--help", "--no-such-option"], 2, None, 1),
            (["song.mid"], 2, None, 1),  # the program opens no file named here
            (["-platform", "offscreen", "extra"], 2, None, 1),
            (["--version", "--", "-x"], 2, None, 1),
            (["--bad-%d" % i for i in range(10000)], 2, None, 1),
            (["x" * 100000], 2, None, 1),
            # Qt reads a style sheet whole before any window: a device, a pipe
            # or a huge file is refused; a style sheet of a usual size is Qt's.
            (["-stylesheet", "/dev/zero"], 2, None, 1),
            (["-stylesheet=/dev/zero"], 2, None, 1),
            (["--stylesheet", fifo], 2, None, 1),
            (["-stylesheet", big], 2, None, 1),
            (["-stylesheet", tmp], 2, None, 1),
            (["-stylesheet", small], 255, None, 0),  # goes on to the lock, held below
        ]

        # A copy already runs: the answers must not depend on the lock.
        lock = open(os.path.join(run_dir, "Aurelo_is_running.lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        for args, status, out, err_lines in cases:
            r = subprocess.run([exe] + args, env=env, capture_output=True, text=True, timeout=30)
            err = [l for l in r.stderr.splitlines() if l.strip()]
            what = "aurelo %s" % " ".join(args)
            problems = []
            if r.returncode != status:
                problems.append("exit %d, not %d" % (r.returncode, status))
            if out is not None and out not in r.stdout:
                problems.append("stdout %r lacks %r" % (r.stdout[:300], out))
            if out is None and r.stdout:
                problems.append("printed to stdout: %r" % r.stdout[:300])
            if len(err) != err_lines:
                problems.append("%d stderr lines, not %d: %r" % (len(err), err_lines, err[:3]))
            if any(len(line) > 240 for line in err):
                problems.append("a stderr line of %d characters" % max(len(line) for line in err))
            if len(what) > 60:
                what = what[:57] + "..."
            print("%s: %s" % ("FAIL" if problems else "ok", what) + ("".join("\n  " + p for p in problems)))
            if problems:
                failures.append(what)

        # An answer that cannot be written is a failure, said on stderr.
        for args in (["--version"], ["--help"]):
            with open("/dev/full", "w") as full:
                r = subprocess.run([exe] + args, env=env, stdout=full, stderr=subprocess.PIPE, text=True,
                                   timeout=30)
            ok = r.returncode != 0 and len(r.stderr.splitlines()) == 1
            print("%s: aurelo %s >/dev/full exits non-zero with one line (got %d, %r)"
                  % ("ok" if ok else "FAIL", args[0], r.returncode, r.stderr))
            if not ok:
                failures.append("%s >/dev/full" % args[0])

        # The lock is real: a plain start beside it still ends with 255. At a
        # terminal it says why nothing came: no one answers at the door here.
        r = subprocess.run([exe], env=env, capture_output=True, timeout=30)
        print("%s: a plain start beside the held lock exits 255 (got %d)"
              % ("ok" if r.returncode == 255 else "FAIL", r.returncode))
        if r.returncode != 255:
            failures.append("plain start")
        master, slave = pty.openpty()
        r = subprocess.run([exe], env=env, stdout=subprocess.DEVNULL, stderr=slave, timeout=30)
        os.close(slave)
        try:
            said = os.read(master, 4096).decode(errors="replace").strip()
        except OSError:  # EIO: nothing was written before the other end closed
            said = ""
        os.close(master)
        want = "Aurelo is already running; its window could not be brought to the front."
        print("%s: at a terminal it says so (%r)" % ("ok" if said == want else "FAIL", said))
        if said != want:
            failures.append("terminal line")
        lock.close()
        if os.path.exists(os.path.join(tmp, "AURELO.INI")):
            failures.append("a settings file was written")
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
