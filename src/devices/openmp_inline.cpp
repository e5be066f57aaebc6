#include "devices/openmp_inline.h"

#include <dlfcn.h>

namespace {

using OpenMpParallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
using OpenMpLevel = int (*)();

// libgomp's own, looked up once as the program starts (dlsym may allocate),
// before any synth renders. libgomp comes with FluidSynth.
const OpenMpParallel gLibGompParallel = reinterpret_cast<OpenMpParallel>(dlsym(RTLD_NEXT, "GOMP_parallel"));
const OpenMpLevel gLibGompLevel = reinterpret_cast<OpenMpLevel>(dlsym(RTLD_NEXT, "omp_get_level"));

} // namespace

extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags)
{
    if (!gLibGompParallel || !gLibGompLevel || (threads == 1 && gLibGompLevel() == 0)) {
        fn(data);
        return;
    }
    gLibGompParallel(fn, data, threads, flags);
}

bool OpenMpInlineInEffect()
{
    return gLibGompParallel && gLibGompLevel &&
        dlsym(RTLD_DEFAULT, "GOMP_parallel") == reinterpret_cast<void*>(&GOMP_parallel);
}
