#pragma once
// How the built-in synthesizer sounds: the settings every FluidSynth instance of
// the program uses, live or rendering a file, so that both sound alike.
struct _fluid_hashtable_t;

struct SynthSound {
    // PipeWire's default rate; 100 ms is then a whole number of 64-frame blocks.
    // Files and PulseAudio get this rate; on a PipeWire graph that runs at
    // another one the live synth renders at the graph's (see PipeWireOutput).
    double sampleRate = 48000;
    // FluidSynth's own 0.2 is quiet; 0.6 leaves room for a dozen notes at once.
    double gain = 0.6;
    int polyphony = 256;
    bool reverb = true;
    bool chorus = true;
};

// Writes the sound into a FluidSynth settings object (before new_fluid_synth).
// Also loads every sample up front, so that a program change never reads the
// SoundFont file on the thread that sends it.
void ApplySynthSound(_fluid_hashtable_t* settings, const SynthSound& sound);
