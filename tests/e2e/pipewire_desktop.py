"""The throw-away desktop of desktop.py with PipeWire as its sound server.

A private session bus (dbus-daemon --session), pipewire, wireplumber and
pipewire-pulse, all in the desktop's own runtime folder, and a null sink
"aurelo_null" made through the PulseAudio protocol, so the recorder and the
program reach it exactly as they reach PulseAudio. Every process is started
and killed the way desktop.py does it (own process group, dies with the
harness).
"""

import os

from desktop import Desktop, TestFailure, wait_for


class PipeWireDesktop(Desktop):
    def env(self, **extra):
        e = super().env(**extra)
        if getattr(self, "bus", None) and "DBUS_SESSION_BUS_ADDRESS" not in extra:
            e["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return e

    def _start_pulse(self):
        bus_socket = os.path.join(self.tmp, "session-bus")
        self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=unix:path=" + bus_socket])
        wait_for(lambda: os.path.exists(bus_socket), 10, "the session bus")
        self.bus = "unix:path=" + bus_socket

        self.spawn(["pipewire"])
        wait_for(lambda: os.path.exists(os.path.join(self.xdg, "pipewire-0")), 15, "PipeWire")
        self.spawn(["wireplumber"])
        self.spawn(["pipewire-pulse"])
        native = os.path.join(self.xdg, "pulse", "native")
        wait_for(lambda: os.path.exists(native), 15, "pipewire-pulse")
        # From here on env() points clients at pipewire-pulse.
        self.pulse_run = os.path.join(self.xdg, "pulse")
        self.pulse_state = os.path.join(self.tmp, "pulse-state")
        os.makedirs(self.pulse_state, 0o700, exist_ok=True)

        wait_for(lambda: "PipeWire" in self.run(["pactl", "info"], check=False), 15,
                 "the PulseAudio protocol of PipeWire")
        self.run(["pactl", "load-module", "module-null-sink", "sink_name=aurelo_null", "rate=44100"])
        wait_for(lambda: "aurelo_null" in self.run(["pactl", "list", "short", "sinks"], check=False),
                 15, "the null sink")
        self.run(["pactl", "set-default-sink", "aurelo_null"])

    def server_name(self):
        for line in self.run(["pactl", "info"]).splitlines():
            if line.startswith("Server Name:"):
                return line.split(":", 1)[1].strip()
        raise TestFailure("pactl info names no server")
