// Files named on the command line, found as the system finds them: the
// renderer reads and writes the files its user named, tells whether two names
// reach one file, and refuses what is no file before any work starts.
#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vantide::host {

// Where a name leads: its folder as the system resolves it (links and ".."
// followed, the folder's own path) and its last name as given, so that
// `file` reaches what the name reaches (juce::File changes nothing in such a
// path). `error` (an errno value) is set when a folder on the way cannot be
// resolved; `spelt` is the name made absolute as given, for messages.
struct Located {
    juce::File file;
    int error = 0;
    std::string spelt;
};

// `given` (not empty, not ending with a slash, its last name neither "." nor
// ".."; see namesAFolder) from the current folder. Folders that do not exist
// (or whose names are too long to) are taken as named from the first missing
// one on (a file there is missing,
// or will be in a folder made for it); with `foldersToMake` a ".." among them
// leads out of the one before it, as it will once that is made, otherwise
// such a name leads nowhere (ENOENT).
Located locate(const std::string& given, bool foldersToMake);

// Why `given` names a folder rather than a file (it ends with a slash, or
// its last name is "." or ".."), or an empty text when it does not.
std::string namesAFolder(const std::string& given);

// `given` made absolute as spelt, for messages about names that never lead
// to a file.
std::string spelt(const std::string& given);

// What a path reaches, to tell whether two names lead to one file: an
// existing file by its device and inode (a link followed), a file yet to be
// made by its resolved path.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
FileIdentity identify(const juce::File& file);

// What a file of mode `mode` is when it is no regular file ("a folder", "a
// named pipe (fifo), not a file", ...), or an empty text for a regular file.
std::string whatIsNotAFile(mode_t mode);

// Opens `file` to read it when it is a regular file, without waiting: a
// named pipe or a device never holds the open up. `error` is the errno
// value of a failure; `notAFile` says what stands there instead of a file
// (see whatIsNotAFile). `size` is the file's size when opened.
struct OpenedFile {
    int descriptor = -1;
    int error = 0;
    std::string notAFile;
    std::int64_t size = 0;
};
OpenedFile openToRead(const juce::File& file);

// Throws HostError, saying "cannot write `role` `file`: ...", when a name on
// the way to `file` that does not exist yet, or its own name, is longer than
// the file system takes.
void checkNameLengths(const juce::File& file, const std::string& role);

// `bytes` for the user ("2.20 GB", "16.0 MB", "512 bytes"), in units of 1024.
std::string sizeText(std::int64_t bytes);

} // namespace vantide::host
