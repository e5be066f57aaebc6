#pragma once
// The command line, read before anything needs a display or the
// single-instance lock: --help and --version answer and end the program.
#include <string>

struct CommandLineResult {
    bool run = true; // false: end now with status, after printing out and err
    int status = 0;
    std::string out; // for standard output
    std::string err; // for standard error (one line)
};

// Reads the arguments after argv[0]. Qt's own options (-platform, -display,
// -style, ...) pass through to the application object; anything else that
// looks like an option ends the program with status 2.
CommandLineResult ParseCommandLine(int argc, const char* const* argv);
