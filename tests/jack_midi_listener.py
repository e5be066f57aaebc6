"""A JACK MIDI listener with frame stamps, for the tests of Aurelo's own port.

Run through pw-jack, it is a JACK client on a PipeWire graph: it connects its
one MIDI input to the first MIDI output whose name contains the given text,
prints "ready <port>" once connected, and on SIGTERM writes every event it
heard, one per line: the frame it came at
(the cycle's first frame plus its offset) and its bytes in hexadecimal.

    pw-jack /usr/bin/python3 jack_midi_listener.py Aurelo events.txt
"""

import gc
import signal
import sys
import threading
import time

import jack


def main():
    pattern, out_path = sys.argv[1], sys.argv[2]
    # The process callback runs in the graph's real-time thread and appends
    # to a list that grows to thousands of events: a collection of the
    # interpreter's cycle collector there takes milliseconds, and a cycle
    # missed is events lost. Nothing here makes cycles.
    gc.disable()
    client = jack.Client("aurelo-listener", no_start_server=True)
    inport = client.midi_inports.register("in")
    heard = []

    @client.set_process_callback
    def process(frames):
        base = client.last_frame_time
        for offset, data in inport.incoming_midi_events():
            heard.append((base + offset, bytes(data)))

    xruns = []
    client.set_xrun_callback(lambda delay: xruns.append(delay))
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    client.activate()
    source = None
    deadline = time.monotonic() + 15
    while source is None and time.monotonic() < deadline:
        ports = [p for p in client.get_ports(is_midi=True, is_output=True) if pattern in p.name]
        if ports:
            source = ports[0]
        else:
            time.sleep(0.05)
    if source is None:
        print("no port " + pattern, flush=True)
        names = [p.name for p in client.get_ports(is_midi=True)]
        print("midi ports: " + ", ".join(names), file=sys.stderr, flush=True)
        return 1
    client.connect(source, inport)
    print("ready " + source.name, flush=True)
    while not done.wait(0.1):
        pass
    client.deactivate()
    with open(out_path, "w") as f:
        for frame, data in list(heard):
            f.write("%d %s\n" % (frame, data.hex()))
    client.close()
    if xruns:
        print("xruns %d" % len(xruns), file=sys.stderr, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
