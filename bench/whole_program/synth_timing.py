#!/usr/bin/env python3
"""Timing and CPU of the built-in synthesizer in the whole program, run by hand:
each build on a throw-away desktop (Xvfb, openbox, PulseAudio with a null sink),
both columns on a woodblock (program 115: a sharp attack), the pointer wandering
over the window while the null sink's monitor is recorded; builds alternate run
by run so that both see the same machine. Figures go to stdout.

  synth_timing.py <bench_synth> <aurelo> [<aurelo> ...] [--seconds N] [--runs N] [--sink-rate HZ]
                  [--tempo BPM] [--latency 0|1|2] [--keep DIR]

--tempo sets the program's tempo (the settings' Tempo): a tick lasts 7500 / BPM
ms, 50 ms at the default 150, 62.5 ms at 120. --latency: the sound dialog's
latency choice, stored as Latency in AURELO.INI. --keep writes each run's
onsets, their keys and deviations, and the tick log to DIR as JSON.

Per build:
  - onsets against the best-fitting grid of about one tick (the sink's clock may
    run a little off the system's), in the recording's own samples:
    p50/p99/max of |deviation|;
  - note-on to sound: from the tick that sent the note (the program's tick log)
    to the onset, placed in time by the arrival of the recorded blocks;
  - CPU of aurelo and of PulseAudio while playing (the engine plays on wherever
    the pointer rests, so the cost at rest is measured by bench_synth instead);
  - the tick timer's own jitter, from the program's tick log.
The detector's floor: the same detector on an offline render with every note-on
on a FluidSynth block boundary (bench_synth --grid-render).

The woodblock's samples begin with a short stretch of silence, which FluidSynth
plays slower for lower keys: a low note sounds up to a millisecond after a high
one placed on the same frame. That is the SoundFont's, not the timing's, so
each onset is taken back by its key's lead-in: the keys come from a take
recorded while playing (the tick with the onset, its highest key: the note
that sounds first), and the lead-in of every key from FluidSynth's own
renderer playing one note of each (the floor line shows it applied to the
offline render, whose keys are known). Onsets are found where the level first crosses a coarse
threshold after a quiet stretch, then taken back to the first sample that
rises above what sounded before (the last note's tail).
"""

import glob
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import Desktop  # noqa: E402
from e2e_takes import read_take  # noqa: E402

import numpy as np  # noqa: E402  (Debian's python3-numpy: run with /usr/bin/python3)

RATE = 48000
TEMPO = 150
LATENCY = None
KEEP = None


def tick_s():
    return 7.5 / TEMPO


def ini():
    latency = "" if LATENCY is None else "Latency=%d\n" % LATENCY
    return "[Sound]\n" + "".join("Prg_%02X=116\n" % c for c in range(16)) + "Tempo=%d\n" % TEMPO + latency


class Recorder:
    """parec of the null sink's monitor, mono 16 bit, with the arrival time of each block."""

    def __init__(self, d):
        self.p = subprocess.Popen(["parec", "--device=aurelo_null.monitor", "--format=s16le",
                                   "--rate=%d" % RATE, "--channels=1", "--latency-msec=10"],
                                  env=d.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        d.procs.append(self.p)
        self.chunks = []
        self.arrivals = []  # (monotonic ns, frames in total once this block was in)
        self.total = 0
        self.t = threading.Thread(target=self._read)
        self.t.start()

    def _read(self):
        carry = b""
        while True:
            b = os.read(self.p.stdout.fileno(), 65536)
            if not b:
                break
            now = time.monotonic_ns()
            b = carry + b
            whole = len(b) // 2 * 2
            carry = b[whole:]
            self.chunks.append(b[:whole])
            self.total += whole // 2
            self.arrivals.append((now, self.total))

    def heard(self, level=300):
        """Something above the noise has been recorded."""
        return any(np.abs(np.frombuffer(c[:len(c) // 2 * 2], dtype=np.int16)).max(initial=0) > level
                   for c in list(self.chunks))

    def stop(self):
        Desktop._kill(self.p)
        self.t.join()
        samples = np.frombuffer(b"".join(self.chunks), dtype=np.int16).astype(np.float64)
        # When frame f was played: each block arrives some time after its last
        # frame, so the least delayed blocks bound it best. The sink's clock
        # may run a little off the system's, so the bound is a line through
        # the least delayed block of every half second.
        a = np.array(self.arrivals, dtype=np.float64)
        base = a[:, 0] - (a[:, 1] - 1) * 1e9 / RATE
        window = np.floor(a[:, 1] / (RATE / 2))
        xs, ys = [], []
        for w in np.unique(window):
            i = np.flatnonzero(window == w)
            j = i[np.argmin(base[i])]
            xs.append(a[j, 1])
            ys.append(base[j])
        fit = np.polyfit(xs, ys, 1) if len(xs) > 1 else (0.0, ys[0])
        return samples, fit

    @staticmethod
    def frame_time(f, fit):
        return fit[0] * f + fit[1] + f * 1e9 / RATE


def onsets(x, rate):
    """Sample indices where the level first exceeds a threshold after 15 ms below half of it."""
    env = np.abs(x)
    if env.max() == 0:
        return np.array([], dtype=np.int64)
    # The threshold: a fifth of the typical note's peak.
    thr = 0.2 * np.percentile(env, 99.9)
    quiet = int(0.015 * rate)
    above = np.flatnonzero(env > thr)
    out = []
    last = -10 ** 9
    for i in above:
        if i - last < quiet:
            last = i
            continue
        lo = max(0, i - quiet)
        if env[lo:i].max(initial=0) < thr * 0.5:
            out.append(i)
        last = i
    return refine(np.array(out, dtype=np.int64), env, rate)


def refine(coarse, env, rate):
    """Each coarse onset taken back to the first sample, in the 4 ms before
    it, that rises above three times the loudest of what sounded from 15 to
    4 ms before it (the last note's tail)."""
    back, quiet = int(0.004 * rate), int(0.015 * rate)
    out = []
    for i in coarse:
        lo = max(0, i - quiet)
        tail = env[lo:max(lo + 1, i - back)].max(initial=0)
        seg = env[max(0, i - back):i + 1]
        j = np.flatnonzero(seg > max(3 * tail, 8.0))
        out.append(max(0, i - back) + int(j[0]) if len(j) else int(i))
    return np.array(out, dtype=np.int64)


# The offline render's notes (bench_synth --grid-render): its generator, tick
# by tick, gives the keys each 100 ms note-on carries.
def grid_render_keys(ticks):
    seed, keys = 12345, {}
    for t in range(ticks):
        if t % 2 == 0 and t > 4:
            ks = []
            for c in range(2):
                seed = (seed * 1103515245 + 12345) % 2 ** 32
                if (seed >> 16) % 3 == c or (seed >> 16) % 3 == 2:
                    ks.append(40 + (seed >> 8) % 50)
            keys[t] = ks
    return keys


LEAD_KEYS = range(12, 121)


def lead_in_table(soundfont="/usr/share/sounds/sf2/FluidR3_GM.sf2"):
    """The woodblock's lead-in at each key, in seconds against the lowest:
    FluidSynth's own renderer plays one note of every key, 200 ms apart (on
    its 64-frame blocks at 48 kHz), and each onset is found where it rises
    out of the silence before it. None when FluidSynth's renderer is not
    there."""
    import shutil
    import mido
    if not shutil.which("fluidsynth"):
        return None
    base = "/tmp/aurelo-lead-%d" % os.getpid()
    mid = mido.MidiFile(ticks_per_beat=480)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=400000))  # 120 ticks = 100 ms
    tr.append(mido.Message("program_change", program=115, channel=0, time=0))
    for i, k in enumerate(LEAD_KEYS):
        tr.append(mido.Message("note_on", note=k, velocity=100, time=480 if i == 0 else 120))
        tr.append(mido.Message("note_off", note=k, velocity=0, time=120))
    tr.append(mido.Message("note_on", note=60, velocity=0, time=960))
    mid.save(base + ".mid")
    try:
        subprocess.run(["fluidsynth", "-ni", "-q", "-F", base + ".raw", "-r", "48000", "-T", "raw", "-O", "s16",
                        "-g", "0.5", soundfont, base + ".mid"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x = np.fromfile(base + ".raw", dtype=np.int16).astype(np.float64).reshape(-1, 2).mean(axis=1)
    finally:
        for ext in (".mid", ".raw"):
            if os.path.exists(base + ext):
                os.unlink(base + ext)
    env = np.abs(x)
    lead = {}
    for i, k in enumerate(LEAD_KEYS):
        at = int(round((0.4 + 0.2 * i) * 48000))
        seg = env[at - 480:at + 4800]
        if seg.max(initial=0) < 200:
            continue
        coarse = at - 480 + int(np.flatnonzero(seg > 0.2 * seg.max())[0])
        lead[k] = (int(refine(np.array([coarse]), env, 48000)[0]) - at) / 48000.0
    if len(lead) < 10:
        return None
    low = min(lead.values())
    ks = sorted(lead)
    # Keys whose note was not found: between their neighbours.
    return {k: float(np.interp(k, ks, [lead[j] - low for j in ks])) for k in range(128)}


def lead_in_s(key, table):
    return table[key] if key is not None and table else 0.0


def take_keys(path, tick_s_):
    """The highest key of each of the take's ticks, by tick index from the
    take's first note-on."""
    import mido
    f = mido.MidiFile(path)
    tempo = next((m.tempo for tr in f.tracks for m in tr if m.type == "set_tempo"), 500000)
    per_tick = f.ticks_per_beat * tick_s_ / (tempo / 1e6)
    _, ons, _, _ = read_take(path)
    keys = {}
    for _, at, note in ons:
        k = int(round(at / per_tick))
        keys[k] = max(keys.get(k, 0), note)
    first = min(keys) if keys else 0
    return {k - first: v for k, v in keys.items()}


def match_keys(times, keys, period):
    """The key for each onset time: the onsets' grid steps lined up with the
    take's ticks where most agree (None where no tick of the take is)."""
    if not keys or not len(times):
        return [None] * len(times)
    idx = np.round((np.asarray(times) - times[0]) / period).astype(np.int64)
    best, shift = -1, 0
    for sh in range(-40, 400):
        hits = sum(1 for i in idx if i + sh in keys)
        if hits > best:
            best, shift = hits, sh
    return [keys.get(int(i + shift)) for i in idx]


def grid_deviation(times_s, period=0.05, ppm=500):
    """|deviation| of each time from the best-fitting grid near the period: its
    phase, and its length within +-ppm (the sound card's clock may run a little
    off the system's, and the ear cannot tell). Returns (|dev|, the ppm chosen)."""
    t = np.asarray(times_s, dtype=np.float64)
    if len(t) == 0:
        return t, 0.0
    t = t - t[0]
    best = None
    for k in np.arange(-ppm, ppm + 1, 5):
        p = period * (1 + k * 1e-6)
        # The circular mean places the phase; a fine search around it settles it.
        ang = np.angle(np.mean(np.exp(2j * np.pi * t / p)))
        centre = ang / (2 * np.pi) * p
        for phase in centre + np.arange(-0.002, 0.002, 0.00005):
            dev = (t - phase + p / 2) % p - p / 2
            score = np.median(np.abs(dev))
            if best is None or score < best[0]:
                best = (score, dev, k)
    return np.abs(best[1]), float(best[2])


def pct(v, q):
    return float(np.percentile(v, q)) if len(v) else float("nan")


def proc_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_run(exe, seconds, table):
    with Desktop("bench-synth-timing", aurelo=exe, sink_rate=RATE) as d:
        pulse = d.procs[-1].pid
        d.write_ini(ini())
        rec = Recorder(d)
        ticklog = os.path.join(d.tmp, "ticks.txt")
        d.start_aurelo(env=d.env(AURELO_TICK_LOG=ticklog))
        # Until the program is heard: the SoundFont is in and the stream
        # plays. Keys the engine pressed before then start as the stream does,
        # off the grid by design; they are not what this measures.
        start = time.monotonic()
        while not rec.heard() and time.monotonic() - start < 15:
            time.sleep(0.05)
        time.sleep(0.5)
        area = d.client_area(d.window)
        rect = (area[0] + 10, area[1] + 10, area[2] - 20, area[3] - 20)
        app = d.app.pid
        # A take while playing: the keys of the onsets.
        d.activate(d.window)
        d.key("ctrl+r")
        c0, p0, w0 = proc_cpu(app), proc_cpu(pulse), time.monotonic()
        play_from = time.monotonic_ns()
        d.wander(rect, seconds)
        play_to = time.monotonic_ns()
        c1, p1, w1 = proc_cpu(app), proc_cpu(pulse), time.monotonic()
        d.activate(d.window)
        d.key("ctrl+r")
        music = os.path.join(d.home, "Music", "Aurelo")
        deadline = time.monotonic() + 10
        while not glob.glob(os.path.join(music, "Aurelo-*.mid")) and time.monotonic() < deadline:
            time.sleep(0.1)
        takes = glob.glob(os.path.join(music, "Aurelo-*.mid"))
        keys = take_keys(takes[0], tick_s()) if takes else {}
        time.sleep(0.5)
        d.close_box(d.window)
        d.wait_gone(d.app, 30)
        samples, fit = rec.stop()
        with open(ticklog) as f:
            ticks = np.array([int(line) for line in f if line.strip()], dtype=np.float64)

    on = onsets(samples, RATE)
    on_ns = np.array([Recorder.frame_time(f, fit) for f in on])
    playing = on_ns[(on_ns > play_from) & (on_ns < play_to)]
    # The grid as heard: in the recording's own samples.
    heard = on[(on_ns > play_from) & (on_ns < play_to)] / RATE
    heard_keys = match_keys(heard, keys, tick_s())
    heard = heard - np.array([lead_in_s(k, table) for k in heard_keys])
    dev, ppm = grid_deviation(heard, period=tick_s())
    dev = dev * 1000
    # Onsets more than 3 ms off, with when they came (seconds into the playing).
    far = [(float(t - heard[0]), float(v)) for t, v in zip(heard, dev) if v > 3.0]

    def delay(t):
        i = np.searchsorted(ticks, t) - 1
        return (t - ticks[i]) / 1e6 if i >= 0 else float("nan")

    delays = np.array([delay(t) for t in playing])
    iv = np.diff(ticks) / 1e6
    if KEEP:
        import json
        os.makedirs(KEEP, exist_ok=True)
        name = "%s-%d.json" % (os.path.basename(os.path.dirname(exe)) or "aurelo", len(os.listdir(KEEP)) + 1)
        with open(os.path.join(KEEP, name), "w") as f:
            json.dump({"exe": exe, "onsets_s": heard.tolist(), "keys": heard_keys, "dev_ms": dev.tolist(),
                       "ticks_ns": ticks.tolist(), "onsets_ns": playing.tolist()}, f)
    return {
        "tick_p99": float(np.percentile(np.abs(iv - tick_s() * 1000), 99)),
        "notes": len(playing),
        "keyed": sum(k is not None for k in heard_keys),
        "ppm": ppm,
        "dev": dev,
        "far": far,
        "delays": delays,
        "cpu_play": 100 * (c1 - c0) / (w1 - w0),
        "pulse_play": 100 * (p1 - p0) / (w1 - w0),
    }


def floor(bench_synth, table):
    raw = "/tmp/aurelo-grid-%d.raw" % os.getpid()
    subprocess.run([bench_synth, "--grid-render", raw, "30"], check=True)
    x = np.fromfile(raw, dtype=np.int16).astype(np.float64)
    os.unlink(raw)
    on = onsets(x, 48000)
    raw_dev, _ = grid_deviation(on / 48000.0, ppm=0)
    if not table:
        return len(on), raw_dev * 1000, None
    # Each onset's tick (its frame less the placing's delay, some ticks: the
    # one that lines the onsets up with the render's note-ons) and the
    # highest of its keys, less that key's lead-in.
    keys = grid_render_keys(len(x) // 2400 + 1)
    lag = max(range(4), key=lambda d: sum(1 for f in on if keys.get(int(f // 2400) - d)))
    top = [max(keys[int(f // 2400) - lag]) if keys.get(int(f // 2400) - lag) else None for f in on]
    corrected = np.array([f / 48000.0 - lead_in_s(k, table) for f, k in zip(on, top) if k is not None])
    dev, _ = grid_deviation(corrected, ppm=0)
    return len(on), raw_dev * 1000, dev * 1000


def main():
    args = sys.argv[1:]
    seconds, runs = 30, 3
    if "--seconds" in args:
        i = args.index("--seconds")
        seconds = int(args[i + 1])
        del args[i:i + 2]
    if "--sink-rate" in args:
        # PulseAudio's null sink paces itself in whole microseconds and runs
        # a few hundred ppm fast at 48 kHz once small blocks are asked of it;
        # at 50 kHz (20 us a frame) it keeps time.
        global RATE
        i = args.index("--sink-rate")
        RATE = int(args[i + 1])
        del args[i:i + 2]
    if "--tempo" in args:
        global TEMPO
        i = args.index("--tempo")
        TEMPO = int(args[i + 1])
        del args[i:i + 2]
    if "--latency" in args:
        global LATENCY
        i = args.index("--latency")
        LATENCY = int(args[i + 1])
        del args[i:i + 2]
    if "--keep" in args:
        global KEEP
        i = args.index("--keep")
        KEEP = args[i + 1]
        del args[i:i + 2]
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    bench_synth, exes = args[0], [os.path.abspath(a) for a in args[1:]]

    table = lead_in_table()
    n, raw, dev = floor(bench_synth, table)
    print("detector floor (offline render, note-ons on block boundaries, 48 kHz): %d onsets; "
          "|dev| p50 %.2f p99 %.2f max %.2f ms as found" % (n, pct(raw, 50), pct(raw, 99), raw.max()))
    if table:
        print("  less each key's lead-in (FluidSynth's own render: key 28 %.2f, 40 %.2f, 88 %.2f, 100 %.2f ms "
              "after the earliest): p50 %.2f p99 %.2f max %.2f ms" % (
                  table[28] * 1e3, table[40] * 1e3, table[88] * 1e3, table[100] * 1e3,
                  pct(dev, 50), pct(dev, 99), dev.max()))
    else:
        print("  (no fluidsynth renderer: onsets are not corrected for their keys' lead-in)")
    results = {e: [] for e in exes}
    for r in range(runs):
        for e in exes:
            load = os.getloadavg()[0]
            res = one_run(e, seconds, table)
            res["load"] = (load + os.getloadavg()[0]) / 2
            results[e].append(res)
            print("run %d %s: %d notes (%d with their keys), load %.2f" % (
                r + 1, e, res["notes"], res["keyed"], res["load"]), flush=True)
    for e in exes:
        rs = results[e]
        dev = np.concatenate([r["dev"] for r in rs])
        dl = np.concatenate([r["delays"] for r in rs])
        print("\n%s (%d runs of %d s, load average %.1f-%.1f):" % (
            e, len(rs), seconds, min(r["load"] for r in rs), max(r["load"] for r in rs)))
        print("  onsets vs best %.1f ms grid (%d BPM): %d notes; |dev| p50 %.2f p99 %.2f max %.2f ms" % (
            tick_s() * 1000, TEMPO, len(dev), pct(dev, 50), pct(dev, 99), dev.max() if len(dev) else float("nan")))
        for r in rs:
            print("    run: p50 %.2f p99 %.2f max %.2f ms (grid %+.0f ppm)%s" % (
                pct(r["dev"], 50), pct(r["dev"], 99), r["dev"].max(), r["ppm"],
                "; over 3 ms: " + ", ".join("%.2f ms at %.1f s" % (v, t) for t, v in r["far"]) if r["far"] else ""))
        print("  tick to sound: min %.1f median %.1f p99 %.1f max %.1f ms (spread p1-p99 %.1f ms)" % (
            dl.min(), np.median(dl), pct(dl, 99), dl.max(), pct(dl, 99) - pct(dl, 1)))
        print("  CPU playing: aurelo %s %%, PulseAudio %s %%" % (
            " ".join("%.1f" % r["cpu_play"] for r in rs), " ".join("%.1f" % r["pulse_play"] for r in rs)))
        print("  tick timer: p99 |interval - %.1f ms| %s ms" % (
            tick_s() * 1000, " ".join("%.1f" % r["tick_p99"] for r in rs)))


if __name__ == "__main__":
    main()
