/*
 * Opens first and checks the type on the descriptor, so the file checked is the one later read;
 * the caller closes it.
 */
#include "fileio/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace fileio {

int OpenRegular(const std::string& path, struct stat& st, Error* why)
{
    // Without O_NONBLOCK, a pipe with no writer would block here, before the type check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (why)
            *why = Error{err == ENOENT ? ErrorCode::FileNotFound : ErrorCode::FileNotReadable, path, err, {}};
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        // Kept before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (why)
            *why = Error{ErrorCode::FileNotReadable, path, err, {}};
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // A folder opens read-only without error, so EISDIR is filled in here; other kinds get 0.
        if (why)
            *why = Error{ErrorCode::NotARegularFile, path, S_ISDIR(st.st_mode) ? EISDIR : 0, {}};
        return -1;
    }
    return fd;
}

} // namespace fileio
