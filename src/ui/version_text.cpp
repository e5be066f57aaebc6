/*
 * Parses a dotted version strictly from left to right and formats its first three numbers; a
 * fourth is checked but not shown.
 */
#include "ui/version_text.h"

#include <charconv>
#include <cstdio>

#ifndef AURELO_PRODUCT_VERSION
#define AURELO_PRODUCT_VERSION ""
#endif

std::string ProductVersion() { return AURELO_PRODUCT_VERSION; }

std::string VersionText(const std::string& productVersion)
{
    unsigned parts[4] = {0, 0, 0, 0};
    if (productVersion.empty())
        return {};
    const char* p = productVersion.data();
    const char* end = p + productVersion.size();
    for (int i = 0;; ++i) {
        if (i == 4)
            return {};
        unsigned value = 0;
        // Takes no sign or space, and fails on an empty part, so "1..2" and "1." give an empty
        // result.
        const auto [next, ec] = std::from_chars(p, end, value);
        // A version number is 16 bits wide, as the version resource holds it.
        if (ec != std::errc() || next == p || value > 0xFFFF)
            return {};
        parts[i] = value;
        p = next;
        if (p == end)
            break;
        if (*p != '.')
            return {};
        ++p;
    }
    // Parts of at most 65535 make 24 characters at the longest.
    char text[48];
    std::snprintf(text, sizeof text, "Version %u.%u%u", parts[0], parts[1], parts[2]);
    return text;
}
