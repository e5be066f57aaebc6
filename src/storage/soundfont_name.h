#pragma once
// A SoundFont's own name: the INAM entry of its INFO list, which its maker
// gives it ("Fluid R3 GM", "TimGM6mb"...), as the credits name it.
#include <string>

// The name in the file at path; "" when the file is missing, not a SoundFont
// (a RIFF "sfbk" file), or names itself nothing. Reads only the file's head;
// a pipe or device in its place is not opened.
std::string SoundFontName(const std::string& path);
