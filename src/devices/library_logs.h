#pragma once
// The program keeps no log: FluidSynth and alsa-lib print their own messages
// on standard error (a missing sound server or sequencer is an ordinary
// situation), so they are switched off once, before either library is used.

// Any thread; safe to call more than once.
void SilenceLibraryLogs();
