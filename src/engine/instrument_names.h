#pragma once
// General MIDI program names, one fixed 32-byte ASCII field per program 0-127.
extern const char InstrumentNames[128][32];
