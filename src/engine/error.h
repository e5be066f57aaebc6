#pragma once
// Errors as values: what failed (a code) and what it failed on (a path, the
// system's errno, a device or file name). The libraries below the windows
// never make sentences; the windows turn an Error into one, in the
// interface's language (ui/error_text.h).
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

enum class ErrorCode {
    None = 0,
    // The settings file cannot be written (path, errno).
    SettingsNotWritable,
    // A file to read is not there (path).
    FileNotFound,
    // A file cannot be read (path, errno).
    FileNotReadable,
    // A file cannot be written or replaced (path, errno).
    FileNotWritable,
    // A folder cannot be made or used (path, errno).
    FolderNotUsable,
    // Something other than a regular file (a folder, a pipe, a device) where a
    // file is read or replaced (path; errno EISDIR for a folder).
    NotARegularFile,
    // Every name tried for a new file is taken (path: the first one).
    NoFreeName,
    // A symbolic link whose target is not there, where a folder is needed
    // (path: the link, detail: its target).
    DanglingLink,
    // The file chosen is not a SoundFont (path).
    NotASoundFont,
    // A SoundFont file that FluidSynth could not load (path).
    SoundFontLoadFailed,
    // The SoundFont asked for was replaced by another (path: the one now playing).
    SoundFontReplaced,
    // No SoundFont anywhere the synthesizer looks.
    NoSoundFont,
    // A synthesizer of our own (the audio export's) could not be made.
    SynthNotStarted,
    // The sound server cannot be reached (detail: the server's own words).
    NoSoundServer,
    // An audio encoder failed (path, detail: the encoder's words, errno if any).
    EncoderFailed,
    // Out of memory while doing the named work (detail).
    OutOfMemory,
    // Anything else; detail holds the words of whoever raised it.
    Other,
};

struct Error {
    ErrorCode code = ErrorCode::None;
    std::string path; // the file, folder or device concerned
    int sysErrno = 0; // the system's reason, 0 for none
    std::string detail; // a library's own words, for logs and Other

    explicit operator bool() const { return code != ErrorCode::None; }
};

// An Error thrown where a handler cannot go on. what() is a plain technical
// line for logs and stderr, never shown in a window as it stands.
class ErrorException : public std::runtime_error {
public:
    explicit ErrorException(Error error)
        : std::runtime_error(error.detail.empty() ? error.path : error.detail)
        , error_(std::move(error))
    {
    }
    const Error& error() const { return error_; }

private:
    Error error_;
};

// The exception being handled, as a value: an ErrorException's own error,
// memory run out, or Other with a standard exception's words (nothing for any
// other object); path goes into the last three. Call only inside a catch block.
inline Error CurrentError(const std::string& path = {})
{
    try {
        throw;
    } catch (const ErrorException& e) {
        return e.error();
    } catch (const std::bad_alloc&) {
        return Error{ErrorCode::OutOfMemory, path, 0, {}};
    } catch (const std::exception& e) {
        return Error{ErrorCode::Other, path, 0, e.what()};
    } catch (...) {
        return Error{ErrorCode::Other, path, 0, {}};
    }
}
