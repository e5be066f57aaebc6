"""A throw-away desktop for one end-to-end test.

Per test: a fresh temporary folder, Xvfb (-noreset) on a display it picks itself,
openbox as window manager, PulseAudio with a null sink, and the real aurelo binary
copied into a folder of its own, so the AURELO.INI beside it is the test's.
Every process is started in its own process group, dies with the harness
(PR_SET_PDEATHSIG) and is killed on the way out, whatever happened.
Python 3 standard library only.
"""

import ctypes
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # PR_SET_PDEATHSIG = 1: the child gets SIGKILL when the harness goes away,
    # even if the harness itself is killed without a chance to clean up.
    _libc.prctl(1, signal.SIGKILL, 0, 0, 0)


class TestFailure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise TestFailure(what)
    print("ok:", what, flush=True)


def check_known_fault(cond, what, fault):
    """A check that fails because of a known fault not mended yet (fault says
    which): the failure is printed with that reason and the test goes on. Once the check holds, the test fails until the mark is removed."""
    if cond:
        raise TestFailure("passes now, remove its known-fault mark: %s (%s)" % (what, fault))
    print("EXPECTED FAILURE:", what, "--", fault, flush=True)


def wait_for(pred, timeout, what, interval=0.05):
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > end:
            raise TestFailure("timed out waiting for " + what)
        time.sleep(interval)


def poll(pred, timeout, interval=0.1):
    """True as soon as pred() holds, False when it still does not after timeout."""
    end = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > end:
            return False
        time.sleep(interval)
    return True


class Image:
    """An RGB screenshot read from a binary PPM."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        # P6 <w> <h> <max>\n<bytes>, with possible comments
        tokens = []
        pos = 0
        while len(tokens) < 4:
            m = re.compile(rb"\s*(#[^\n]*\n\s*)*(\S+)").match(data, pos)
            tokens.append(m.group(2))
            pos = m.end()
        if tokens[0] != b"P6" or int(tokens[3]) != 255:
            raise TestFailure("unexpected screenshot format")
        self.width = int(tokens[1])
        self.height = int(tokens[2])
        self.pixels = data[pos + 1:]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def region(self, x, y, w, h):
        rows = []
        for yy in range(y, y + h):
            i = (yy * self.width + x) * 3
            rows.append(self.pixels[i:i + w * 3])
        return b"".join(rows)


class Desktop:
    def __init__(self, name, aurelo=None, audio=True, wm=True, screen=(1280, 1024),
                 xvfb_access_control=True, sink_rate=44100):
        self.name = name
        # PulseAudio's null sink paces itself in whole microseconds: at 44.1 kHz
        # with a small latency asked of it (a recorder at 2 ms), its clock runs
        # hundreds of ppm fast. Timing measurements use 48 kHz, where it keeps time.
        self.sink_rate = sink_rate
        self.aurelo_src = aurelo
        self.audio = audio
        self.wm = wm
        self.screen = screen
        self.xvfb_ac = xvfb_access_control
        self.procs = []
        self.failed = False

    # ----- life cycle -------------------------------------------------------
    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix="aurelo-e2e-%s-" % self.name)
        os.chmod(self.tmp, 0o755)
        self.app_dir = os.path.join(self.tmp, "app")
        os.mkdir(self.app_dir)
        os.chmod(self.app_dir, 0o755)
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.xdg = os.path.join(self.tmp, "xdg")
        os.mkdir(self.xdg, 0o700)
        try:
            self._start_display()
            if self.audio:
                self._start_pulse()
            if self.aurelo_src:
                self.exe = os.path.join(self.app_dir, "aurelo")
                shutil.copy2(self.aurelo_src, self.exe)
        except BaseException:
            self.failed = True
            self.close()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self.failed = True
        self.close()
        return False

    def close(self):
        for p in reversed(self.procs):
            self._kill(p)
        self.procs = []
        if self.failed:
            print("kept for inspection:", self.tmp, flush=True)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    @staticmethod
    def _kill(p, grace=2.0):
        if p.poll() is not None:
            return
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            p.wait(grace)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait(5)

    def spawn(self, argv, env=None, log=None, **kw):
        if log is None:
            log = os.path.join(self.tmp, os.path.basename(argv[0]) + ".log")
        out = open(log, "ab")
        p = subprocess.Popen(argv, env=env or self.env(), stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True, preexec_fn=_die_with_parent, **kw)
        out.close()
        p.log = log
        self.procs.append(p)
        return p

    def env(self, **extra):
        e = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.xdg,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
        }
        if getattr(self, "display", None):
            e["DISPLAY"] = self.display
        if self.audio and getattr(self, "pulse_run", None):
            e["PULSE_RUNTIME_PATH"] = self.pulse_run
            e["PULSE_STATE_PATH"] = self.pulse_state
            e["PULSE_SERVER"] = "unix:" + os.path.join(self.pulse_run, "native")
        elif not self.audio:
            # Point clients at a socket that does not exist, so nothing is found.
            e["PULSE_SERVER"] = "unix:" + os.path.join(self.tmp, "no-sound-server")
        e.update({k: v for k, v in extra.items() if v is not None})
        for k in [k for k, v in extra.items() if v is None]:
            e.pop(k, None)
        return e

    def _start_display(self):
        self._start_x()
        if self.wm:
            self._start_wm()

    def _start_x(self):
        r, w = os.pipe()
        w_, h_ = self.screen
        argv = ["Xvfb", "-displayfd", str(w), "-noreset", "-nolisten", "tcp",
                "-screen", "0", "%dx%dx24" % (w_, h_)]
        if not self.xvfb_ac:
            argv.append("-ac")
        out = open(os.path.join(self.tmp, "Xvfb.log"), "ab")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, pass_fds=(w,),
                             start_new_session=True, preexec_fn=_die_with_parent)
        out.close()
        self.procs.append(p)
        os.close(w)
        buf = b""
        end = time.monotonic() + 20
        while not buf.endswith(b"\n"):
            if time.monotonic() > end or p.poll() is not None:
                os.close(r)
                raise TestFailure("Xvfb did not start")
            chunk = os.read(r, 16)
            if not chunk:
                break
            buf += chunk
        os.close(r)
        self.display = ":" + buf.decode().strip()
        self._plain_function_keys()

    # A function key of the default keymap, with its levels (console switches).
    FUNCTION_KEY = re.compile(r'(key <FK\d\d> \{\s*)type= "[^"]*",(\s*symbols\[Group1\]= \[\s*)(\w+)[^\]]*\]')

    def _plain_function_keys(self):
        """Gives each function key one level. On Debian testing's X server and
        keymap xdotool types F1 as Alt+F1 (Alt_L pressed around it), which the
        program rightly takes for another key; a user's F1 has no Alt."""
        env = {"PATH": "/usr/bin:/bin", "DISPLAY": self.display}
        dump = subprocess.run(["xkbcomp", "-xkb", self.display, "-"], capture_output=True, env=env, timeout=10)
        if dump.returncode != 0:
            return
        keymap = self.FUNCTION_KEY.sub(r"\1\2\3 ]", dump.stdout.decode(errors="replace"))
        subprocess.run(["xkbcomp", "-w", "0", "-", self.display], input=keymap.encode(), capture_output=True,
                       env=env, timeout=10)

    def _start_wm(self):
        self.spawn(["openbox", "--sm-disable"])
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 15, "openbox")

    def _start_pulse(self):
        self.pulse_run = os.path.join(self.tmp, "pulse-run")
        self.pulse_state = os.path.join(self.tmp, "pulse-state")
        os.mkdir(self.pulse_run, 0o700)
        os.mkdir(self.pulse_state, 0o700)
        self.spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                    "--disallow-exit", "--log-target=stderr",
                    "-L", "module-native-protocol-unix auth-anonymous=1",
                    "-L", "module-null-sink sink_name=aurelo_null rate=%d" % self.sink_rate])
        wait_for(lambda: self.run(["pactl", "list", "short", "sinks"], check=False)
                 .find("aurelo_null") >= 0, 20, "PulseAudio")

    def run(self, argv, check=True, timeout=20, env=None):
        r = subprocess.run(argv, env=env or self.env(), capture_output=True, timeout=timeout)
        if check and r.returncode != 0:
            raise TestFailure("%s failed: %s" % (" ".join(argv), r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    # ----- the program --------------------------------------------------------
    @property
    def ini_path(self):
        return os.path.join(self.app_dir, "AURELO.INI")

    def write_ini(self, text):
        with open(self.ini_path, "w", encoding="utf-8") as f:
            f.write(text)

    def read_ini(self):
        return read_ini(self.ini_path)

    def start_aurelo(self, env=None, wait_window=True, user=None, prefix=None):
        """prefix: a command that execs the program (prlimit ...)."""
        argv = (prefix or []) + [self.exe]
        if user:
            argv = ["setpriv", "--reuid=%s" % user, "--regid=%s" % user, "--clear-groups"] + argv
        p = self.spawn(argv, env=env, log=os.path.join(self.tmp, "aurelo-%d.log" % len(self.procs)))
        self.app = p
        if wait_window:
            self.window = self.wait_main_window(p)
        return p

    def wait_main_window(self, p, timeout=30):
        def find():
            if p.poll() is not None:
                raise TestFailure("aurelo ended early with status %s: %s" % (p.returncode, self.log(p)))
            # The main window: the program's own top-level "Aurelo" with a frame
            # (message boxes share the caption but have no menu bar of their size).
            found = []
            for w in self.find_windows("^Aurelo$"):
                pid = self.run(["xdotool", "getwindowpid", str(w)], check=False).strip()
                if pid == str(p.pid) and self.geometry(w)[2] > 3:
                    found.append(w)
            return found
        wins = wait_for(find, timeout, "the main window")
        return wins[0]

    def log(self, p):
        try:
            with open(p.log, encoding="utf-8", errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def wait_exit(self, p, timeout=20):
        try:
            return p.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("aurelo did not end within %d s" % timeout)

    # ----- X helpers ----------------------------------------------------------
    def xdo(self, *args):
        return self.run(["xdotool"] + [str(a) for a in args])

    def find_windows(self, name_regex):
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", name_regex], check=False)
        return [int(w) for w in out.split()]

    def geometry(self, win):
        """Client (x, y, w, h) of a top-level X window, in screen pixels."""
        out = self.run(["xwininfo", "-id", str(win)])
        def field(name):
            return int(re.search(name + r":\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def frame_extents(self, win):
        out = self.run(["xprop", "-id", str(win), "_NET_FRAME_EXTENTS"], check=False)
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)

    def outer_geometry(self, win):
        x, y, w, h = self.geometry(win)
        left, right, top, bottom = self.frame_extents(win)
        return (x - left, y - top, w + left + right, h + top + bottom)

    def wm_state(self, win):
        return self.run(["xprop", "-id", str(win), "_NET_WM_STATE"], check=False)

    def is_maximised(self, win):
        s = self.wm_state(win)
        return "_NET_WM_STATE_MAXIMIZED_VERT" in s and "_NET_WM_STATE_MAXIMIZED_HORZ" in s

    def pointer(self):
        out = self.xdo("getmouselocation")
        m = re.search(r"x:(-?\d+) y:(-?\d+)", out)
        return int(m.group(1)), int(m.group(2))

    def move(self, x, y):
        self.xdo("mousemove", int(x), int(y))

    def key(self, *keys, win=None):
        for k in keys:
            self.xdo("key", "--clearmodifiers", k)
            time.sleep(0.25)

    def click(self, x, y, button=1, repeat=1):
        self.move(x, y)
        time.sleep(0.1)
        self.xdo("click", "--repeat", repeat, "--delay", 80, button)

    def activate(self, win):
        self.run(["xdotool", "windowactivate", "--sync", str(win)], check=False, timeout=5)
        time.sleep(0.2)

    def screenshot(self, name):
        path = os.path.join(self.tmp, name + ".ppm")
        self.run(["import", "-window", "root", "-depth", "8", "ppm:" + path])
        return Image(path)

    def wander(self, rect, seconds, step=0.03, seed=1):
        """Moves the pointer along smooth random strokes over rect (x, y, w, h)."""
        import math
        import random
        rnd = random.Random(seed)
        x0, y0, w, h = rect
        end = time.monotonic() + seconds
        t = 0.0
        fx, fy = rnd.uniform(0.3, 0.9), rnd.uniform(0.3, 0.9)
        px, py = rnd.uniform(0, 6), rnd.uniform(0, 6)
        while time.monotonic() < end:
            t += step
            x = x0 + w / 2 + (w / 2 - 4) * math.sin(fx * t * 6 + px)
            y = y0 + h / 2 + (h / 2 - 4) * math.sin(fy * t * 6 + py)
            self.move(x, y)
            time.sleep(step)
            if rnd.random() < 0.01:
                fx, fy = rnd.uniform(0.3, 0.9), rnd.uniform(0.3, 0.9)

    def client_area(self, win, background=(0, 0, 0)):
        """Screen (x, y, w, h) of the bar area: the top-level window less the menu
        bar above it, found as the first row of the background colour."""
        x, y, w, h = self.geometry(win)
        img = self.screenshot("client-probe")
        cx = x + w // 2
        for yy in range(y, y + min(h, 80)):
            if all(img.at(xx, yy) == background for xx in (cx - 2, cx, cx + 2, x + 3)):
                return (x, yy, w, y + h - yy)
        raise TestFailure("no row of the background colour below the menu bar")

    def close_box(self, win):
        """Clicks the close button of the window manager's frame."""
        ox, oy, ow, oh = self.outer_geometry(win)
        _, _, top, _ = self.frame_extents(win)
        self.click(ox + ow - 10, oy + max(top, 20) // 2)

    def maximise_by_title(self, win):
        """Double-clicks the title bar, as a person maximises a window."""
        ox, oy, ow, oh = self.outer_geometry(win)
        _, _, top, _ = self.frame_extents(win)
        self.click(ox + ow // 3, oy + max(top, 20) // 2, repeat=2)

    def right_click(self, x, y):
        self.click(x, y, button=3)
        time.sleep(0.4)

    def wait_gone(self, p, timeout=20):
        code = self.wait_exit(p, timeout)
        self.procs = [q for q in self.procs if q is not p]
        return code

    # ----- sound --------------------------------------------------------------
    def start_recording(self, name):
        path = os.path.join(self.tmp, name + ".wav")
        p = self.spawn(["parecord", "--device=aurelo_null.monitor", "--file-format=wav",
                        "--rate=44100", "--channels=2", "--latency-msec=50", path],
                       log=os.path.join(self.tmp, "parecord.log"))
        p.wav = path
        time.sleep(0.3)
        return p

    def stop_recording(self, p):
        # parecord writes a complete WAV header when it ends on SIGINT/SIGTERM.
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGINT)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                self._kill(p)
        return sound_stats(p.wav)


def sound_stats(wav):
    r = subprocess.run(["sox", wav, "-n", "stat"], capture_output=True, timeout=60)
    text = r.stderr.decode(errors="replace")
    def field(name):
        m = re.search(re.escape(name) + r":\s+(-?[\d.]+(?:e[+-]?\d+)?|-?nan)", text)
        if not m or "nan" in m.group(1):
            return 0.0  # no samples at all: nothing was playing
        return float(m.group(1))
    return {"seconds": field("Length (seconds)"), "rms": field("RMS     amplitude"),
            "max": field("Maximum amplitude"), "min": field("Minimum amplitude")}


def read_ini(path):
    """[(section, [(key, value), ...]), ...] in file order; lines outside any
    section are kept under the section None."""
    sections = []
    current = (None, [])
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            s = line.strip()
            if not s or s.startswith(";"):
                continue
            if s.startswith("[") and s.endswith("]"):
                current = (s[1:-1], [])
                sections.append(current)
            elif "=" in s:
                k, v = s.split("=", 1)
                current[1].append((k.strip(), v.strip()))
            else:
                raise TestFailure("settings file has a line that is neither section nor key: %r" % line)
    return sections


def ini_dict(sections):
    """{section.lower(): {key.lower(): value}} with duplicates reported."""
    out = {}
    for name, keys in sections:
        d = out.setdefault(name.lower(), {})
        for k, v in keys:
            if k.lower() in d:
                raise TestFailure("key %s appears twice in [%s]" % (k, name))
            d[k.lower()] = v
    return out
