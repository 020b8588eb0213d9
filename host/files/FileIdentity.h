// What a name reaches, and whether two names lead to one file, as their file
// system has it: by the numbers where it numbers a file once, and where it
// may not, by what a probe of the run's own learnt of how it takes names (see
// NameProbe). The questions (identify, relateByNumbers, relate) write
// nothing; the steps that make a probe and learn from it (compareByProbe,
// compareNames) are the caller's to take, in a stage that may write.
#pragma once

#include "host/files/FollowingNames.h"
#include "host/files/Notes.h"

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

// What a probe learnt of how a file system takes the names of two files on
// one device whose numbers do not settle how they stand (see
// relateByNumbers): whether it numbers each name of a file apart, whether
// the two start from one folder (by one number, or by two names of it), and
// how many of their names from that folder on, in order, it takes for one.
struct NameComparison {
    bool numbersEachName = false;
    bool oneFolder = false;
    std::size_t namesMatched = 0;
};

// Learns, with `probe` (made in `second`'s folder, see NameProbe; the files
// it makes are in its own folder), what relate needs to tell how `first`
// and `second` stand, where their numbers do not settle it: writes in the
// probe, and asks it only what the answer depends on.
NameComparison compareNames(const FileIdentity& first, const FileIdentity& second, NameProbe& probe);

// Makes a probe in `second`'s folder, learns from it what relate needs for
// `first` and `second` (see compareNames) and removes it: nothing where
// their numbers settle it or nothing can be made there. What the probe could
// not remove of its own is noted in `notes`.
std::optional<NameComparison> compareByProbe(const FileIdentity& first, const FileIdentity& second, Notes& notes);

// How `first` and `second` stand to each other, as their file system has it,
// where relateByNumbers does not settle it: by what was `learnt` of how it
// takes their names (see compareNames). Two numbers on one device are two
// files only where the file system numbers a file once, whatever its name.
// Where it may not, the names from one folder on are compared as the file
// system takes them (one that ignores case takes two spellings for one name),
// so that names still to be made, and folders reached by two spellings, are
// judged too; and where it numbers each name apart, two existing files in
// different folders are one only through a link: one with more than one link
// is `undecided`. With nothing learnt (nothing could be made in that
// folder), the numbers alone decide. Looks at nothing, and writes nothing.
Relation relate(const FileIdentity& first, const FileIdentity& second, const std::optional<NameComparison>& learnt);

} // namespace vantide::host
