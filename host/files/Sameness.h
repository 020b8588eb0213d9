// Whether two names lead to one file, as their file system has it: by the
// numbers where it numbers a file once, and where it may not, by what a
// probe of the run's own learns of how it takes names (see NameProbe). The
// probe is the caller's to make: these questions write nothing.
#pragma once

#include "host/files/Notes.h"
#include "host/files/Ways.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantide::host {

class NameProbe;

// What a name reaches, to tell whether two names lead to one file: an
// existing file by its device and inode (a link followed) and its number of
// links; a file yet to be made by the device and inode of the deepest folder
// on its way that exists. A name's identity also holds that folder and the
// names from it on, for the file systems whose inode numbers do not settle
// it (see relate); one found by what was opened holds the numbers only.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;                    // of an existing file
    std::shared_ptr<const Folder> folder; // the deepest folder on the way that exists
    std::vector<std::string> names;       // from `folder` on, the file's own last
    // By the numbers alone: one inode number is one file, and a file yet to
    // be made is its folder's and names'.
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
// The file `located` reaches now.
FileIdentity identify(const Located& located);
// The file `located` reached, as it was when looked at (`file`).
FileIdentity identify(const Located& located, const struct stat& file);
// A file by what was opened: its numbers only.
FileIdentity identify(const struct stat& file);

// How the files two names reach stand to each other.
enum class Relation {
    apart,          // two files
    same,           // one file
    undecided,      // the file system cannot tell (see relate)
    firstOnTheWay,  // the first's name is a folder on the second's way
    secondOnTheWay, // the second's name is a folder on the first's way
};
// How `first` and `second` stand by what identifies them alone, where that
// settles it: one inode number is one file; files of two devices, or a file
// whose folder is not known, are told by their numbers (and names yet to be
// made by their bytes). Otherwise nothing: how the file system takes names
// must be learnt (see relate). Looks at nothing, and writes nothing.
std::optional<Relation> relateByNumbers(const FileIdentity& first, const FileIdentity& second);

// How `first` and `second` stand to each other, as their file system has it,
// where relateByNumbers does not settle it. Two numbers on one device are two
// files only where the file system numbers a file once, whatever its name:
// what it does, and how it takes names, is learnt from `probe`, a probe the
// caller made in `second`'s folder (see NameProbe; the files it makes are in
// its own folder). There the names from one folder on are compared as the
// file system takes them (one that ignores case takes two spellings for one
// name), so that names still to be made, and folders reached by two
// spellings, are judged too; and where it numbers each name apart, two
// existing files in different folders are one only through a link: one with
// more than one link is `undecided`. Without a probe (nothing could be made
// in that folder), the numbers alone decide.
Relation relate(const FileIdentity& first, const FileIdentity& second, NameProbe* probe);

// Makes the probe relate needs for `first` and `second` in `second`'s folder
// (this writes there until the probe is dropped), or none where their
// numbers settle it or nothing can be made there. What the probe could not
// remove of its own is noted in `notes`.
std::unique_ptr<NameProbe> probeToRelate(const FileIdentity& first, const FileIdentity& second, Notes& notes);

} // namespace vantide::host
