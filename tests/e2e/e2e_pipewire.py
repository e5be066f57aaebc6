#!/usr/bin/env python3
"""The program on a private PipeWire server (with wireplumber and
pipewire-pulse) instead of PulseAudio: moving the pointer plays audibly into
the null sink through the program's own PipeWire stream (not through
pipewire-pulse), a second copy ends with 255, and closing ends with 0 and
writes the settings. Usage: e2e_pipewire.py <aurelo binary>"""

import json
import os
import sys
import time

from common import AUDIBLE_RMS, check_ini_shape, close_by, play
from desktop import check
from pipewire_desktop import PipeWireDesktop


def graph_objects(d, kind):
    """The props of the graph's objects of a kind (Node, Client), as pw-dump shows them."""
    return [o.get("info", {}).get("props", {}) for o in json.loads(d.run(["pw-dump"]))
            if o.get("type") == "PipeWire:Interface:" + kind]


def brief(props):
    return {k: props.get(k) for k in ("node.name", "application.name", "media.class", "client.api")}


def main(aurelo):
    with PipeWireDesktop("pipewire", aurelo=aurelo) as d:
        name = d.server_name()
        check("PipeWire" in name, "the sound server is PipeWire (%s)" % name)
        d.start_aurelo()
        win = d.window
        time.sleep(0.5)
        area = d.client_area(win)
        stats, moved = play(d, area)
        check(stats["seconds"] > 2, "the null sink's monitor was recorded (%.1f s)" % stats["seconds"])
        check(stats["rms"] > max(AUDIBLE_RMS, 0.01), "moving over the window plays through PipeWire (RMS %.4f)" % stats["rms"])
        check(moved, "the bars move while the pointer moves")
        # Its own MIDI source node stands beside the audio stream.
        ours = [p for p in graph_objects(d, "Node") if p.get("application.name") == "Aurelo"
                and p.get("media.class") != "Midi/Source"]
        check(len(ours) == 1 and ours[0].get("media.class") == "Stream/Output/Audio"
              and ours[0].get("node.name") == "aurelo",
              "the program plays through one PipeWire stream of its own (%s)" % [brief(p) for p in ours])
        check("client.api" not in ours[0], "the stream is native, not pipewire-pulse's (%s)" % brief(ours[0]))
        # Mixers name the stream in the interface's language (Japanese here).
        check(ours[0].get("media.name") == "内蔵シンセサイザー",
              "the stream is named as the interface names the synthesizer (%s)" % ours[0].get("media.name"))
        pulse_clients = [p for p in graph_objects(d, "Client")
                         if p.get("client.api") == "pipewire-pulse" and p.get("application.name") == "Aurelo"]
        check(not pulse_clients, "the program is no client of pipewire-pulse (%s)" % [brief(p) for p in pulse_clients])

        t0 = time.monotonic()
        second = d.spawn([d.exe], log=os.path.join(d.tmp, "second.log"))
        code = d.wait_exit(second, timeout=10)
        check(code == 255, "a second copy exits with 255 (got %d after %.2f s)" % (code, time.monotonic() - t0))
        check(d.app.poll() is None, "the first copy still runs")

        close_by(d, "close box", win)
        check_ini_shape(d)


if __name__ == "__main__":
    main(sys.argv[1])
