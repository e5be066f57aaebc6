#pragma once
// A private-profile (INI) file read and written one key at a time. Reads see
// the file as it is on disk: it is parsed once and parsed again only when it
// changed there (another inode, size or time). Every write replaces the file,
// unless it is part of a batch, whose writes replace it once, together.
#include "fileio/atomic_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ProfileFile {
public:
    // Removes the temporary files that runs killed during a save left beside
    // the file: make the object once, at the start of a run.
    explicit ProfileFile(std::string path);
    ~ProfileFile();
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    const std::string& FileName() const { return path_; }

    // Section and key names are matched without regard to ASCII case; values
    // come back without the blanks around them. Missing file, section or key:
    // the default. During a batch, the file as it was before the batch.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal with an optional minus sign, or "0x"/"0X" hexadecimal when the
    // text is longer than two characters; anything else, or a number that does
    // not fit 32 bits, gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // Any non-zero integer is true.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // Replaces the key's value in place, or adds the key at the end of its
    // section, or the section at the end of the file, creating the file (and
    // its folder) when missing. The file is replaced as a whole through a
    // temporary file in the same folder, so it is never left half-written;
    // only when the folder refuses the temporary file and the file itself may
    // be written is it rewritten in place. A symbolic link is written through,
    // to the file it names, which is created when missing.
    // Throws ErrorException (SettingsNotWritable: the file's full path and
    // the system's reason) when the system refuses; the file is then unchanged. A value is one line: it ends at the
    // first line break or NUL. Section and key names are plain one-line names.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    // A batch: the writes from BeginBatch to CommitBatch are held and then put
    // in the file with one replacement, so it is wholly old or wholly new. The
    // file ends byte for byte as those writes made one at a time would leave
    // it, and is refused as a whole where one of them would be refused.
    // AbandonBatch drops the held writes; the file stays as it was.
    void BeginBatch();
    void CommitBatch();
    void AbandonBatch();
    bool InBatch() const { return batching_; }

    // How the replacements wait for the disk (Synced unless set): Ordered
    // for the save at a program's end, which must not wait for a slow disk.
    void SetDurability(fileio::Durability durability) { durability_ = durability; }

    // How many times the file has been replaced through this object (a write
    // that would not change the file's bytes replaces nothing).
    std::uint64_t Replacements() const { return replacements_; }
    // How many times the file has been read and parsed through this object.
    std::uint64_t Parses() const { return parses_; }

    // The integer rules above, on text already trimmed; false when not a number.
    static bool ParseInteger(const std::string& text, int& value);

    struct Document;
    struct Identity;

private:
    struct Write {
        std::string section, key, line;
    };
    // The parsed file when it is still what is on disk, else null (no file,
    // or one that cannot be read).
    const Document* Current() const;
    void Commit(); // puts pending_ in the file; throws when refused

    std::string path_;
    std::vector<Write> pending_;
    bool batching_ = false;
    mutable std::unique_ptr<Document> cache_;
    mutable std::unique_ptr<Identity> cacheId_;
    std::uint64_t replacements_ = 0;
    fileio::Durability durability_ = fileio::Durability::Synced;
    mutable std::uint64_t parses_ = 0;
};

// Holds a sequence's writes and commits them at once: its scope is the batch,
// and leaving it without Commit (an exception) drops the writes.
class ProfileBatch {
public:
    explicit ProfileBatch(ProfileFile& file)
        : file_(file)
    {
        file_.BeginBatch();
    }
    ~ProfileBatch()
    {
        if (file_.InBatch())
            file_.AbandonBatch();
    }
    ProfileBatch(const ProfileBatch&) = delete;
    ProfileBatch& operator=(const ProfileBatch&) = delete;
    void Commit() { file_.CommitBatch(); }

private:
    ProfileFile& file_;
};
