#pragma once
// FluidSynth runs its reverb and chorus in an OpenMP parallel section at every
// fluid_synth_process() call, with one thread per synth.cpu-cores (one here).
// For a section of one thread libgomp allocates a team and frees it again
// each time: a malloc and a free on the render thread every period. This
// program defines libgomp's GOMP_parallel itself, for the whole process:
// outside any parallel section a one-thread section is its body called on
// this thread (the thread number is 0, the team size 1 and a barrier returns
// at once), so such a section runs inline. Every other section, the sample
// loader's with its many threads among them, goes on to libgomp.

// Any thread. The process's GOMP_parallel is this program's and libgomp's own
// was found to hand the other sections to. The synth calls it as it starts,
// which also keeps the definition in the program (a static library's object
// is linked only when something in it is used).
bool OpenMpInlineInEffect();
