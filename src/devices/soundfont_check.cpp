/*
 * Tests the path in steps, reading the header only of a regular file.
 */
#include "devices/soundfont_check.h"

#include <fluidsynth.h>

#include <filesystem>
#include <system_error>

Error CheckSoundFont(const std::string& path)
{
    std::error_code ec;
    // With ec a failed lookup gives false, not an exception.
    if (path.empty() || !std::filesystem::exists(path, ec))
        return Error{ErrorCode::FileNotFound, path, 0, {}};
    if (!std::filesystem::is_regular_file(path, ec) || !fluid_is_soundfont(path.c_str()))
        return Error{ErrorCode::NotASoundFont, path, 0, {}};
    return {};
}
