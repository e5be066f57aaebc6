#pragma once
// The takes' files: their names, and new files that never replace one. Every
// file appears whole or not at all (fileio/atomic_file.h); failures are thrown
// as ErrorException naming the file.
#include "fileio/atomic_file.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace capture {

using fileio::TempFile;

// Writes data to path in one step, replacing an existing file: a symbolic
// link is written through, a file that may not be written is refused.
void WriteFileAtomically(const std::string& path, std::string_view data);

// "Aurelo-YYYYMMDD-HHMMSS" from a wall-clock time, in local time.
std::string TakeName(std::int64_t wallClockSeconds);

// Makes folder (and its parents) when missing. Throws ErrorException:
// DanglingLink when folder is a link to nothing, FolderNotUsable otherwise.
void MakeFolder(const std::string& folder);

// Writes data as folder/<name>.mid, or <name>-2.mid, <name>-3.mid ... when that
// is taken; never replaces a file. Makes the folder when missing. Returns the path.
std::string WriteNewFile(const std::string& folder, const std::string& name, const std::string& extension,
                         std::string_view data);

} // namespace capture
