#pragma once
// General MIDI program names, one fixed 32-byte ASCII field per program 0-127.
extern const char InstrumentNames[128][32];
// The full General MIDI program names, for an interface that has room and
// reads English.
extern const char* const GeneralMidiNames[128];
