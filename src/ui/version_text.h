#pragma once
// The version line of the about box, from the product version compiled in.
#include <string>

// The product version the program was built with ("1.0.0.0"), or empty.
std::string ProductVersion();

// "Version %u.%u%u" of major, minor and build of a version "a.b.c.d" (missing
// parts count as 0); minor and build run together with no separator. Empty
// when there is no version or it is not a dotted list of 16-bit numbers.
std::string VersionText(const std::string& productVersion);
