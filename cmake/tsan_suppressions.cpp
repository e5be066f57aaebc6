// Linked into every program of a -DAURELO_SANITIZE=thread build: what
// ThreadSanitizer is told to pass over, with the reason.
extern "C" const char* __tsan_default_suppressions()
{
    // FluidSynth loads a SoundFont's samples in OpenMP loops. libgomp is not
    // built for ThreadSanitizer, so the hand-over of memory between its pool
    // threads (through its own futex barriers) looks like a race to it.
    return "race:libgomp.so.1\n";
}

extern "C" const char* __tsan_default_options()
{
    // Judge the accesses of code built for the sanitizer (ours) and no
    // others. The sound server libraries are not: libpulse publishes its
    // lazily made mutexes and hands memory to its mainloop thread through
    // atomics compiled into it, which the sanitizer cannot see, and then
    // reports the mutex's first lock as a race inside libpulse. A race with
    // one side in our code is still reported.
    return "ignore_noninstrumented_modules=1";
}
