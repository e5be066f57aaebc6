#pragma once
// The command line, read before anything needs a display or the
// single-instance lock: --help and --version answer and end the program.
#include <string>
#include <vector>

struct CommandLineResult {
    bool run = true; // false: end now with status, after printing out and err
    int status = 0;
    std::string out; // for standard output
    std::string err; // for standard error (one line)
    std::string platform; // the value of -platform, when given (it wins over QT_QPA_PLATFORM)
};

// Reads the arguments after argv[0]. Qt's own options (-platform, -display,
// -style, ...) pass through to the application object; anything else (an
// unknown option, an argument that is not an option) ends the program with
// status 2 and one short line. A style sheet (-stylesheet) that is not a
// regular file or is larger than kMaxStyleSheetBytes is refused the same way:
// Qt would read it whole, a device or a pipe without end, before any window.
CommandLineResult ParseCommandLine(int argc, const char* const* argv);
inline constexpr long long kMaxStyleSheetBytes = 1 << 20;

// The arguments as Qt reads them: Qt's value options given as "-name=value"
// or "--name=value", which the line above accepts and Qt does not read, are
// given to it as "-name value".
std::vector<std::string> QtArguments(int argc, const char* const* argv);

// Prints the answer of a result that ends the program and returns the status
// to exit with: non-zero when standard output could not take the text (a full
// disk, a closed pipe), with one line on standard error saying so.
int PrintCommandLineResult(const CommandLineResult& result);
