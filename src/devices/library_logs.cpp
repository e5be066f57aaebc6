/*
 * Swaps both libraries' process-wide message handlers for ones that drop everything.
 */
#include "devices/library_logs.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) { }

} // namespace

void SilenceLibraryLogs()
{
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
    // Null here would restore alsa-lib's default printing, unlike FluidSynth's.
    snd_lib_error_set_handler(QuietAlsa);
}
