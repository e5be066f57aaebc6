#!/usr/bin/env python3
"""What moving silence to the sound server costs, with no synthesizer and no
window: the floor under the whole program's CPU while it plays. Run by hand.

  transport_floor.py [--seconds N] [--rounds N]

Per server and round, on a throw-away desktop (desktop.py / pipewire_desktop.py):
  - pulseaudio: pacat playing zeros with the buffer aurelo's stream asks for
    (128-frame requests, 512 frames held: 48 kHz stereo float);
  - pipewire: pw-cat playing a silent file at aurelo's node latency (256 frames at 48 kHz);
CPU of the client and of the server's processes over <seconds>. Set against
the offline render of a take (servers.py prints it), this shows how much of
the whole program's cost goes to the transport alone at this latency.
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402
from pipewire_desktop import PipeWireDesktop  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
RATE = 48000
FRAME_BYTES = 2 * 4  # stereo float


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def silent_wav(path, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<h", 0) * 2 * RATE * seconds)


def measure(d, server_names, argv, seconds, stdin=None):
    servers = [p for p in d.procs if os.path.basename(p.args[0]) in server_names]
    client = subprocess.Popen(argv, env=d.env(), stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(1.0)  # connected and streaming
    if client.poll() is not None:
        raise RuntimeError("%s ended: %s" % (argv[0], client.stderr.read().decode()))
    c0 = cpu_seconds(client.pid)
    s0 = {p.pid: cpu_seconds(p.pid) for p in servers}
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    used = 100.0 * (cpu_seconds(client.pid) - c0) / wall
    per_server = {os.path.basename(p.args[0]): 100.0 * (cpu_seconds(p.pid) - s0[p.pid]) / wall for p in servers}
    client.kill()
    client.wait()
    return used, per_server


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=2)
    a = ap.parse_args()
    rows = {}
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "silence.wav")
        silent_wav(wav, a.seconds + 5)
        for r in range(a.rounds):
            with Desktop("floor-pulse") as d:
                zeros = open("/dev/zero", "rb")
                used, per = measure(d, ["pulseaudio"],
                                    ["pacat", "--playback", "--raw", "--format=float32le", "--rate=%d" % RATE,
                                     "--channels=2", "--latency=%d" % (512 * FRAME_BYTES),
                                     "--process-time=%d" % (128 * FRAME_BYTES)], a.seconds, stdin=zeros)
                zeros.close()
            rows.setdefault("pulseaudio, pacat 128 x 4 frames", []).append((used, per))
            with PipeWireDesktop("floor-pipewire") as d:
                used, per = measure(d, ["pipewire", "wireplumber", "pipewire-pulse"],
                                    # pw-cat takes the latency in frames (a fraction
                                    # is refused, and it then plays at 100 ms).
                                    ["pw-cat", "--playback", "--latency=256", wav], a.seconds)
            rows.setdefault("pipewire, pw-cat 256 frames a cycle", []).append((used, per))
            for name, got in rows.items():
                used, per = got[-1]
                print("round %d %-38s client %4.1f %%, server %4.1f %% (%s)" % (
                    r + 1, name, used, sum(per.values()), ", ".join("%s %.1f" % kv for kv in sorted(per.items()))),
                    flush=True)
    print("\nmedians over %d rounds of %d s:" % (a.rounds, a.seconds))
    for name, got in rows.items():
        client = statistics.median(u for u, _ in got)
        server = statistics.median(sum(p.values()) for _, p in got)
        print("  %-38s client %4.1f %% + server %4.1f %% = %4.1f %% of a core" % (name, client, server,
                                                                                 client + server))


if __name__ == "__main__":
    main()
