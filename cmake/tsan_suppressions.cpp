// Linked into every program of a -DAURELO_SANITIZE=thread build: what
// ThreadSanitizer is told to pass over, with the reason.
extern "C" const char* __tsan_default_suppressions()
{
    // FluidSynth loads a SoundFont's samples in OpenMP loops. libgomp is not
    // built for ThreadSanitizer, so the hand-over of memory between its pool
    // threads (through its own futex barriers) looks like a race to it.
    return "race:libgomp.so.1\n";
}
