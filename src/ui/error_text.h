#pragma once
// The one place where an error value becomes a sentence, in the interface's
// language (the translation installed decides). The system's reason is given
// in that language too, and a long path is shortened in the middle so that a
// message always fits its box.
#include "engine/error.h"

#include <QString>

#include <string>

// The sentence for error: what failed, on what, and why.
QString ErrorText(const Error& error);

// What a handler that failed shows (the application's and the window's):
// an ErrorException's sentence, a standard exception's own words, "" for any
// other object (the box then says only that it failed). Call only inside a
// catch block.
QString HandlerFailureText();

// The system's reason for an errno value, for those a user can meet; others
// in the C library's words (strerror). "" for 0.
QString SystemReason(int err);

// Paths longer than this many characters are shown with their middle cut out.
constexpr int kMaxShownPath = 120;
// A path as messages show it: its bytes decoded as the file system's names are,
// and, when longer than kMaxShownPath characters, its start and its end
// around "…".
QString ShownPath(const std::string& path);
QString ShownPath(const QString& path);
