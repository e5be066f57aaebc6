#pragma once
// Opening a file that is to be read: only a regular file, and without waiting,
// so that a pipe, a device or a folder put in its place never holds us up.
#include "engine/error.h"

#include <string>

#include <sys/stat.h>

namespace fileio {

// A read-only descriptor of the regular file path names (symbolic links
// followed), with its state in st; -1 when there is none. why, when given,
// says why: FileNotFound, NotARegularFile, or FileNotReadable with errno.
int OpenRegular(const std::string& path, struct stat& st, Error* why = nullptr);

} // namespace fileio
