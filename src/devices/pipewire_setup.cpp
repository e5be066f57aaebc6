/*
 * Groundwork before connecting: a once-only library setup that concurrent callers wait for, and a
 * socket check that needs no library call.
 */
#include "devices/pipewire_setup.h"

#include <pipewire/pipewire.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

void InitPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pw_init(nullptr, nullptr);
        if (!std::getenv("PIPEWIRE_DEBUG"))
            pw_log_set_level(SPA_LOG_LEVEL_NONE);
    });
}

bool NoPipeWireSocket()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (std::getenv("PIPEWIRE_REMOTE") || std::getenv("PIPEWIRE_RUNTIME_DIR") || !runtime || !*runtime)
        return false;
    // Tests existence only: a socket file left behind by a dead daemon still gives false.
    return access((std::string(runtime) + "/pipewire-0").c_str(), F_OK) != 0;
}
