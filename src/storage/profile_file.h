#pragma once
// A private-profile (INI) file read and written one key at a time: every read
// goes to the file, every write replaces the file, nothing is cached.
#include <cstdint>
#include <string>

class ProfileFile {
public:
    explicit ProfileFile(std::string path);

    const std::string& FileName() const { return path_; }

    // Section and key names are matched without regard to ASCII case; values
    // come back without the blanks around them. Missing file, section or key:
    // the default.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // Decimal with an optional minus sign, or "0x"/"0X" hexadecimal when the
    // text is longer than two characters; anything else, or a number that does
    // not fit 32 bits, gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // Any non-zero integer is true.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // Replaces the key's value in place, or adds the key at the end of its
    // section, or the section at the end of the file, creating the file (and
    // its folder) when missing. The file is replaced as a whole through a
    // temporary file in the same folder, so it is never left half-written.
    // Throws Exception("<path> に書き込めません") when the system refuses; the
    // file is then unchanged. A value is one line: it ends at the first line
    // break or NUL.
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    // How many times the file has been replaced through this object (a write
    // that would not change the file's bytes replaces nothing).
    std::uint64_t Replacements() const { return replacements_; }

    // The integer rules above, on text already trimmed; false when not a number.
    static bool ParseInteger(const std::string& text, int& value);

private:
    std::string path_;
    std::uint64_t replacements_ = 0;
};
