#pragma once
// The takes' files: their names, and new files that never replace one. Every
// file appears whole or not at all (fileio/atomic_file.h); failures are thrown
// as ErrorException naming the file.
#include "fileio/atomic_file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace capture {

using fileio::TempFile;

// Writes data to path in one step, replacing an existing file: a symbolic
// link is written through, a file that may not be written is refused.
void WriteFileAtomically(const std::string& path, std::string_view data);

// "Aurelo-YYYYMMDD-HHMMSS" from a wall-clock time, in local time.
std::string TakeName(std::int64_t wallClockSeconds);

// The user's music folder, as bytes (never decoded): XDG_MUSIC_DIR from
// user-dirs.dirs in the configuration folder ("$HOME/..." or an absolute
// path; a relative one is ignored, as the XDG rules say), else ~/Music.
// getenv reads the environment (HOME, XDG_CONFIG_HOME).
using GetEnv = std::function<const char*(const char*)>;
std::string MusicFolder(const GetEnv& getenv);
// Where takes go: the music folder + "/Aurelo".
std::string TakesFolder(const GetEnv& getenv);
std::string TakesFolder(); // from the process environment

// Makes folder (and its parents) when missing. Throws ErrorException:
// DanglingLink when folder is a link to nothing, FolderNotUsable otherwise.
void MakeFolder(const std::string& folder);

// The n-th name (n from 1) that a new file of a take may have: name + extension,
// then name-2 + extension, name-3 ... The caller decides which is free.
std::string NumberedName(const std::string& name, int n, const std::string& extension);

// Writes data as folder/<name>.mid, or <name>-2.mid, <name>-3.mid ... when that
// is taken; never replaces a file. Makes the folder when missing. Returns the path.
std::string WriteNewFile(const std::string& folder, const std::string& name, const std::string& extension,
                         std::string_view data);

} // namespace capture
