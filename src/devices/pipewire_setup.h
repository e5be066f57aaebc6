#pragma once
// What the native PipeWire stream and Aurelo's own MIDI node both need before
// they reach for a daemon. Any thread.

// Sets libpipewire up once for the process; a missing daemon is an ordinary
// situation, so its log stays quiet unless PIPEWIRE_DEBUG asks for it.
void InitPipeWire();

// No daemon's socket where libpipewire looks first: setting up a context
// (40 to 80 ms) would only find that out. Where the lookup is steered
// elsewhere (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR), libpipewire decides: false.
bool NoPipeWireSocket();
