"""A throw-away Wayland desktop for one end-to-end test: desktop.py's life cycle,
PulseAudio and recorder, with a headless compositor where Xvfb and openbox stand.

- sway (wlroots, headless backend, pixman renderer, one 1280 x 1024 output,
  every window floating as on the usual desktops). A headless seat has no
  pointer or keyboard at all; wayvnc, listening on a Unix socket, gives it a
  virtual pair (from wayvnc 0.9 on only while a VNC client is connected: the
  harness stays connected as one, without ever asking for a picture). The pointer moves and presses through
  sway's IPC ("seat seat0 cursor set X Y", "cursor press button1"), keys go
  through wtype, screenshots through grim, windows come from the IPC tree.
- weston (headless backend, pixman), the strict one, with the Qt client
  drawing its own title bar as under GNOME. It has no input and no IPC; its
  debug protocol (weston --debug, weston-debug scene-graph) lists the windows.

Both refuse to run as root, so they and wayvnc run as an unprivileged user
with a runtime folder of their own; the program and the tools run as the
harness's user and reach the compositor by an absolute WAYLAND_DISPLAY.
Everything is killed and the folder removed on the way out, as desktop.py does.
"""

import glob
import json
import os
import re
import socket
import struct
import subprocess
import time

from desktop import Desktop, Image, TestFailure, wait_for

# The unprivileged user the compositor runs as (nobody on Debian).
COMPOSITOR_UID = 65534


class Window:
    """A top-level window as the compositor lists it; rect is the client area
    (x, y, w, h) in output pixels, without any frame the compositor draws."""

    def __init__(self, ident, title, app_id, pid, rect, focused=False):
        self.id = ident
        self.title = title
        self.app_id = app_id
        self.pid = pid
        self.rect = rect
        self.focused = focused

    def __repr__(self):
        return "Window(%r, %r, pid %s, %s)" % (self.id, self.title, self.pid, self.rect)


class WaylandDesktop(Desktop):
    def __init__(self, name, compositor="sway", aurelo=None, audio=True, screen=(1280, 1024)):
        if compositor not in ("sway", "weston"):
            raise ValueError(compositor)
        super().__init__(name, aurelo=aurelo, audio=audio, wm=True, screen=screen)
        self.compositor = compositor
        self.display = None  # no X display: clients must not fall back to one
        self.wayland = None
        self.ready_seconds = {}
        self.vnc = None

    # ----- life cycle -------------------------------------------------------
    def _start_display(self):
        self.wl_run = os.path.join(self.tmp, "compositor-run")
        os.mkdir(self.wl_run, 0o700)
        os.chown(self.wl_run, COMPOSITOR_UID, COMPOSITOR_UID)
        t0 = time.monotonic()
        if self.compositor == "sway":
            self._start_sway()
            self._start_wayvnc()
        else:
            self._start_weston()
        self.ready_seconds["desktop"] = time.monotonic() - t0
        print("%s ready after %.2f s" % (self.compositor, self.ready_seconds["desktop"]), flush=True)

    def close(self):
        # The folder goes even after a failure (it holds sockets and a folder
        # owned by another user); what a reader needs is printed first.
        # AURELO_E2E_KEEP=1 keeps it for a look by hand.
        keep = os.environ.get("AURELO_E2E_KEEP") == "1"
        if self.failed and not keep:
            for log in sorted(glob.glob(os.path.join(self.tmp, "*.log"))):
                with open(log, encoding="utf-8", errors="replace") as f:
                    tail = f.read()[-1500:].strip()
                if tail:
                    print("--- %s (end):\n%s" % (os.path.basename(log), tail), flush=True)
        if self.vnc:
            self.vnc.close()
            self.vnc = None
        was_failed = self.failed
        self.failed = self.failed and keep
        super().close()
        self.failed = was_failed

    def _as_compositor_user(self, argv, **extra):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.wl_run,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.wl_run,
        }
        env.update(extra)
        log = os.path.join(self.tmp, os.path.basename(argv[0]) + ".log")
        # The parent-death signal set by spawn() survives the change of user.
        argv = ["setpriv", "--reuid=%d" % COMPOSITOR_UID, "--regid=%d" % COMPOSITOR_UID,
                "--clear-groups", "--pdeathsig", "keep"] + argv
        return self.spawn(argv, env=env, log=log)

    def _wait_socket(self, p, what):
        def find():
            if p.poll() is not None:
                raise TestFailure("%s ended at start: %s" % (what, self.log(p)))
            names = [n for n in glob.glob(os.path.join(self.wl_run, "wayland-*")) if not n.endswith(".lock")]
            return names[0] if names else None
        return wait_for(find, 20, what)

    def _start_sway(self):
        conf = os.path.join(self.tmp, "sway.conf")
        with open(conf, "w") as f:
            f.write("xwayland disable\n"
                    "output HEADLESS-1 resolution %dx%d position 0 0\n"
                    # Windows float and stack as on GNOME or Plasma, not tiled.
                    "for_window [app_id=\".*\"] floating enable\n" % self.screen)
        os.chmod(conf, 0o644)
        self.swaysock = os.path.join(self.wl_run, "sway-ipc.sock")
        p = self._as_compositor_user(["sway", "-c", conf], WLR_BACKENDS="headless",
                                     WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1",
                                     SWAYSOCK=self.swaysock)
        self.wayland = self._wait_socket(p, "sway")
        wait_for(lambda: os.path.exists(self.swaysock), 20, "sway's IPC socket")
        outputs = wait_for(lambda: self.ipc(3), 20, "sway's outputs")
        rects = [(o["rect"]["width"], o["rect"]["height"]) for o in outputs if o.get("active")]
        if rects != [self.screen]:
            raise TestFailure("sway has the outputs %s, not one of %s" % (rects, self.screen))

    def _start_wayvnc(self):
        # The pointer and keyboard of the seat. wayvnc 0.9 and later make them
        # for a connected client only, so the harness connects as a VNC client
        # (RFB 3.8, no authentication) and stays connected until the end;
        # older ones make them at start and do not mind the client.
        sock = os.path.join(self.wl_run, "vnc.sock")
        p = self._as_compositor_user(["wayvnc", "-u", sock],
                                     WAYLAND_DISPLAY=os.path.basename(self.wayland))

        def connect():
            if p.poll() is not None:
                raise TestFailure("wayvnc ended at start: %s" % self.log(p))
            try:
                return self._vnc_client(sock)
            except (ConnectionRefusedError, FileNotFoundError):
                return None
        self.vnc = wait_for(connect, 20, "wayvnc's socket")

        def seat_ready():
            if p.poll() is not None:
                raise TestFailure("wayvnc ended at start: %s" % self.log(p))
            seats = self.ipc(101)
            return seats and seats[0]["capabilities"] & 3 == 3  # pointer and keyboard
        wait_for(seat_ready, 20, "a pointer and keyboard on sway's seat")

    def _vnc_client(self, path):
        """A VNC client on wayvnc's socket past its handshake: it never asks
        for a frame, so wayvnc sends nothing more. Closed on the way out."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.settimeout(10)
            s.connect(path)
            version = self._read(s, 12, "wayvnc")
            if not version.startswith(b"RFB 003."):
                raise TestFailure("wayvnc greets with %r, not RFB" % version)
            s.sendall(b"RFB 003.008\n")
            count = self._read(s, 1, "wayvnc")[0]
            types = self._read(s, count, "wayvnc") if count else b""
            if 1 not in types:  # 1: no authentication
                raise TestFailure("wayvnc offers the security types %s, not none" % list(types))
            s.sendall(b"\x01")
            if struct.unpack(">I", self._read(s, 4, "wayvnc"))[0] != 0:
                raise TestFailure("wayvnc refused the VNC handshake")
            s.sendall(b"\x01")  # shared
            init = self._read(s, 24, "wayvnc")  # size, pixel format, name's length
            self._read(s, struct.unpack(">I", init[20:24])[0], "wayvnc")
        except BaseException:
            s.close()
            raise
        return s

    def _start_weston(self):
        w, h = self.screen
        p = self._as_compositor_user(["weston", "--backend=headless-backend.so", "--use-pixman",
                                      "--width=%d" % w, "--height=%d" % h, "--socket=wayland-1",
                                      "--idle-time=0", "--no-config", "--debug"])
        self.wayland = self._wait_socket(p, "weston")
        # The shell's panel is its last part to come.
        wait_for(lambda: "panel for output" in self.scene_graph(), 20, "weston's desktop shell")

    def env(self, **extra):
        e = super().env(**extra)
        if self.wayland and "WAYLAND_DISPLAY" not in extra:
            e["WAYLAND_DISPLAY"] = self.wayland
            if self.compositor == "sway":
                e["SWAYSOCK"] = self.swaysock
        if "QT_QPA_PLATFORM" not in extra:
            e["QT_QPA_PLATFORM"] = "wayland"
        return e

    # ----- the program --------------------------------------------------------
    def start_aurelo(self, env=None, wait_window=True, user=None):
        t0 = time.monotonic()
        p = super().start_aurelo(env=env, wait_window=wait_window, user=user)
        if wait_window:
            self.ready_seconds.setdefault("aurelo", []).append(time.monotonic() - t0)
            print("aurelo's window after %.2f s" % self.ready_seconds["aurelo"][-1], flush=True)
        return p

    def wait_main_window(self, p, timeout=30):
        def find():
            if p.poll() is not None:
                raise TestFailure("aurelo ended early with status %s: %s" % (p.returncode, self.log(p)))
            return [w for w in self.windows() if w.pid == p.pid and w.title == "Aurelo"
                    and w.rect[2] > 3]
        return wait_for(find, timeout, "the main window")[0].id

    def stderr_of(self, p):
        with open(p.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    # ----- windows --------------------------------------------------------------
    def windows(self):
        return self._sway_windows() if self.compositor == "sway" else self._weston_windows()

    def find_window(self, ident):
        for w in self.windows():
            if w.id == ident:
                return w
        return None

    def find_windows(self, name_regex):
        return [w.id for w in self.windows() if re.search(name_regex, w.title or "")]

    def geometry(self, win):
        w = self.find_window(win)
        if w is None:
            raise TestFailure("window %s is gone" % win)
        return w.rect

    def _sway_windows(self):
        found = []

        def walk(n):
            if n.get("pid"):
                r, c = n["rect"], n["window_rect"]
                found.append(Window(n["id"], n.get("name"), n.get("app_id"), n["pid"],
                                    (r["x"] + c["x"], r["y"] + c["y"], c["width"], c["height"]),
                                    n.get("focused", False)))
            for child in n.get("nodes", []) + n.get("floating_nodes", []):
                walk(child)
        walk(self.ipc(4))
        return found

    # A top-level view as weston's scene graph lists it: up to weston 13
    # "View 7 (role xdg_toplevel, PID 21, surface ID 12, top-level window 'T'
    # of app, 0x...)", from 14 on "View 12-1-1 (role xdg_toplevel, PID 21,
    # 'top-level window 'T' of app')", the surface's id first.
    VIEW = re.compile(r"View (?:\d+ \(role xdg_toplevel, PID (?P<pid>\d+), surface ID (?P<surface>\d+), "
                      r"top-level window '(?P<title>.*)' of (?P<app>\S*), 0x[0-9a-f]+\)"
                      r"|(?P<surface2>\d+)-\d+-\d+ \(role xdg_toplevel, PID (?P<pid2>\d+), "
                      r"'top-level window '(?P<title2>.*)' of (?P<app2>\S*)'\)):\s*\n"
                      r"\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)")

    def _weston_windows(self):
        # The view is the whole surface, the title bar the client draws included.
        found = []
        for m in self.VIEW.finditer(self.scene_graph()):
            x0, y0, x1, y1 = (int(v) for v in m.groups()[-4:])
            new = m.group("surface") is None
            found.append(Window(int(m.group("surface2" if new else "surface")),
                                m.group("title2" if new else "title"), m.group("app2" if new else "app"),
                                int(m.group("pid2" if new else "pid")), (x0, y0, x1 - x0, y1 - y0)))
        return found

    def scene_graph(self):
        try:
            r = subprocess.run(["weston-debug", "scene-graph"], env=self.env(), capture_output=True,
                               timeout=10)
        except subprocess.TimeoutExpired:
            return ""
        return r.stdout.decode(errors="replace")

    # ----- sway's IPC -----------------------------------------------------------
    def ipc(self, kind, payload=""):
        """One sway IPC request (0 command, 3 outputs, 4 tree, 101 seats); its
        decoded reply, or None while sway does not answer."""
        data = payload.encode()
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(10)
                s.connect(self.swaysock)
                s.sendall(b"i3-ipc" + struct.pack("=II", len(data), kind) + data)
                head = self._read(s, 14)
                size, _ = struct.unpack("=II", head[6:])
                return json.loads(self._read(s, size))
        except (ConnectionRefusedError, FileNotFoundError):
            return None

    @staticmethod
    def _read(s, n, peer="sway"):
        buf = b""
        while len(buf) < n:
            chunk = s.recv(n - len(buf))
            if not chunk:
                raise TestFailure("%s closed its connection" % peer)
            buf += chunk
        return buf

    def sway(self, command):
        replies = self.ipc(0, command)
        if not replies or not all(r.get("success") for r in replies):
            raise TestFailure("sway refused %r: %s" % (command, replies))

    # ----- input (sway) ---------------------------------------------------------
    def move(self, x, y):
        self.sway("seat seat0 cursor set %d %d" % (int(x), int(y)))

    def click(self, x, y, button=1, repeat=1):
        self.move(x, y)
        time.sleep(0.1)
        for _ in range(repeat):
            self.sway("seat seat0 cursor press button%d" % button)
            self.sway("seat seat0 cursor release button%d" % button)
            time.sleep(0.08)

    def key(self, *keys, win=None):
        """Each of keys, "alt+o", "s" or "Home" for example, pressed and released."""
        for k in keys:
            *mods, name = k.split("+")
            argv = ["wtype"]
            for m in mods:
                argv += ["-M", m.lower()]
            argv += [name] if len(name) == 1 else ["-k", name]
            for m in reversed(mods):
                argv += ["-m", m.lower()]
            self.run(argv)
            time.sleep(0.25)

    def activate(self, win):
        self.sway("[con_id=%d] focus" % win)
        time.sleep(0.2)

    def close_window(self, win):
        """The compositor's close: the window focused, then sway's kill."""
        self.activate(win)
        self.sway("kill")

    def client_area(self, win, background=(0, 0, 0)):
        # The window is listed as soon as its first frame is committed, which
        # may come before the bar area is painted: look again until it shows.
        def probe():
            try:
                return Desktop.client_area(self, win, background)
            except TestFailure:
                return None
        return wait_for(probe, 10, "the bar area of the window painted", interval=0.2)

    def close_box(self, win):
        # The compositor draws the frame (or the client does): its close is
        # the one a test can reach.
        self.close_window(win)

    def screenshot(self, name):
        path = os.path.join(self.tmp, name + ".ppm")
        self.run(["grim", "-t", "ppm", path])
        return Image(path)

    def pointer(self):
        raise TestFailure("a Wayland client cannot read the pointer's place")
