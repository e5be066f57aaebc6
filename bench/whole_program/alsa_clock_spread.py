#!/usr/bin/env python3
"""Spread of the MIDI clock on Aurelo's own ALSA sequencer port, run by hand:
the clock test of tests/test_alsa_sequencer.cpp (a listener client of its own
subscribed to the port, note-ons sent every tick with a 200 ms stall halfway)
for a longer stretch, in the virtual machine of scripts/vm, the only place
here with a sequencer. It runs under software emulation, so its timing is
noisier than a real machine's. Figures go to stdout, per tempo case:

  - the clock's intervals: |interval - tick/3|, p50 / p99 / max in ms;
  - side by side, from the same run, the note-ons the test's window thread
    sent on its own absolute schedule (|interval - tick|), as the port's
    sender thread put them on the grid.

  python3 alsa_clock_spread.py <build folder> [--seconds N] [--case 120to120]
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--case", action="append", help="150to150, 120to120, 150to120 (default: the first two)")
    args = parser.parse_args()
    cases = args.case or ["150to150", "120to120"]
    binary = os.path.join(os.path.abspath(args.build), "test_alsa_sequencer")
    filt = ":".join("Tempi/SequencerClockTest.*/" + c for c in cases)
    command = f"AURELO_CLOCK_SECONDS={args.seconds} {binary} --gtest_filter='{filt}'"
    env = dict(os.environ, AURELO_VM_TIMEOUT=str(int(120 + len(cases) * args.seconds * 2)))
    run = subprocess.run([os.path.join(ROOT, "scripts", "vm", "run-in-vm"), command],
                         capture_output=True, text=True, env=env)
    lines = [line for line in run.stdout.splitlines() if line.startswith("clock spread")]
    for line in lines:
        print(line)
    failed = [line for line in run.stdout.splitlines() if line.startswith("[  FAILED")]
    if run.returncode != 0 or not lines:
        print(run.stdout[-3000:], run.stderr[-2000:], file=sys.stderr)
        return 1
    for line in lines:
        m = re.search(r"p99 ([\d.]+) ms, max [\d.]+ ms; note", line)
        n = re.search(r"note-ons p50 [\d.]+ ms, p99 ([\d.]+) ms", line)
        if m and n:
            print(f"  clock p99 {float(m.group(1)):.3f} ms vs note-ons p99 {float(n.group(1)):.3f} ms"
                  f" (goal: clock p99 <= 1 ms)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
