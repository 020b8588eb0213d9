// Files named on the command line, found as the system finds them: the
// renderer reads and writes the files its user named, by the bytes of their
// names, tells whether two names reach one file, and refuses what is no file
// before any work starts. A name is never decoded: it goes from the command
// line to the system as given, and every folder on the way is opened once,
// the files in it reached relative to it (the `*at` calls), so that what is
// checked is what is used, however deep the folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantide::host {

// `name` (any bytes) for a message on one line: printable UTF-8 as it is; a
// backslash, control characters, line and paragraph separators and bytes
// that are no UTF-8 as \\, \n, \t or \xHH, so that no name splits a line and
// two names never look alike.
std::string shown(const std::string& name);

// A name as its bytes, given on the command line or read from the system: it
// goes to the system as it is and into a message only through `shown`, so
// that no message prints a name as it is (it has no text of its own).
class Name {
public:
    Name() = default;
    explicit Name(std::string bytes) : raw(std::move(bytes)) {}
    // Its bytes, for the system and for what the name itself tells (its
    // extension, its first character).
    const std::string& bytes() const { return raw; }
    bool empty() const { return raw.empty(); }
    // The name after its last slash.
    Name last() const { return Name(raw.substr(raw.rfind('/') + 1)); }

private:
    std::string raw;
};

// `name` for a message (see above).
std::string shown(const Name& name);

// Whether `text` is UTF-8 as the standard defines it: no overlong form, no
// surrogate, nothing past U+10FFFF.
bool isUtf8(const std::string& text);

// The longest start of `text` of at most `bytes` bytes that cuts no UTF-8
// character in two.
std::string cutBetweenCharacters(const std::string& text, std::size_t bytes);

// A folder opened once; the files in it are reached by their names relative
// to it, whatever happens later to the names on the way to it. Shared by the
// names that lead into it; closed with the last.
class Folder {
public:
    // The folder `name` leads to from the folder `from` (a descriptor, or
    // AT_FDCWD), links followed; nullptr with `error` (an errno value).
    static std::shared_ptr<const Folder> open(int from, const std::string& name, int& error);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int descriptor() const { return fd; }
    dev_t device() const { return info.st_dev; }
    ino_t inode() const { return info.st_ino; }
    // Its mode and owner when opened.
    const struct stat& status() const { return info; }
    // Its path as the system knows it, however deep (raw bytes, for messages).
    std::string path() const;

private:
    explicit Folder(int descriptor);
    int fd;
    struct stat info {};
};

// Where a name leads: the deepest folder on the way that exists, opened, the
// folders after it that do not exist yet (outermost first), and the last name
// as given. `error` (an errno value) is set when a folder on the way cannot
// be reached; `spelt` is the name made absolute as given, for messages.
struct Located {
    std::shared_ptr<const Folder> folder;
    std::vector<std::string> toMake;
    std::string name;
    int error = 0;
    std::string spelt;
    // The folder's path, the folders to make and the name, shown for a
    // message (see shown).
    std::string shownPath() const;
};

// `given` (not empty, not ending with a slash, its last name neither "." nor
// ".."; see namesAFolder) from the folder `from`. Folders that do not exist
// (or whose names are too long to) are taken as named from the first missing
// one on (a file there is missing, or will be in a folder made for it). A
// "." among them is the one before it; with `foldersToMake` a ".." leads out
// of the one before it, as it will once that is made, otherwise such a name
// leads nowhere (ENOENT).
Located locate(const std::string& given, bool foldersToMake, int from = AT_FDCWD);

// Why `given` names a folder rather than a file (it ends with a slash, or
// its last name is "." or ".."), or an empty text when it does not.
std::string namesAFolder(const std::string& given);

// `given` made absolute as spelt, shown for messages about names that never
// lead to a file.
std::string spelt(const std::string& given);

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
// How `first` and `second` stand to each other, as their file system has it.
// One inode number is one file. Two numbers on one device are two files
// only where the file system numbers a file once, whatever its name: what it
// does, and how it takes names, is learnt from files of the run's own made
// in a fresh folder in `second`'s folder (removed at once). There the names
// from one folder on are compared as the file system takes them (one that
// ignores case takes two spellings for one name), so that names still to be
// made, and folders reached by two spellings, are judged too; and where it
// numbers each name apart, two existing files in different folders are one
// only through a link: one with more than one link is `undecided`. Where
// nothing can be made in that folder (nor is anything written there), the
// numbers alone decide.
Relation relate(const FileIdentity& first, const FileIdentity& second);

// What a file of mode `mode` is when it is no regular file ("a folder", "a
// named pipe (fifo), not a file", ...), or an empty text for a regular file.
std::string whatIsNotAFile(mode_t mode);

// A file opened to read when it is a regular file, without waiting: a named
// pipe or a device never holds the open up. `error` is the errno value of a
// failure; `notAFile` says what stands there instead of a file (see
// whatIsNotAFile). `size` and `identity` are the file's when opened; `path`
// is the name's, shown for messages. Closes the file with it.
class OpenedFile {
public:
    OpenedFile() = default;
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    ~OpenedFile();
    // Gives the descriptor away: the caller closes it.
    int release();

    int descriptor = -1;
    int error = 0;
    std::string notAFile;
    std::int64_t size = 0;
    FileIdentity identity;
    std::string path;
};
OpenedFile openToRead(const Located& located);

// A file held open from a check until the run is done with it (O_PATH, a
// link at its name not followed, so that nothing is read or locked): while
// it is held, its inode number is its own and goes to no file made after
// it, so that a name found to hold that number (and that type) holds this
// very file. Shared by the copies of what checked it; closed with the last.
// Made and used by one thread.
class HeldFile {
public:
    // What stands at `name` in `folder` now, or nullptr with `error` (an
    // errno value).
    static std::shared_ptr<const HeldFile> open(int folder, const std::string& name, int& error);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Its device, inode, type and mode, as fstat gives them when opened.
    const struct stat& status() const { return info; }

private:
    HeldFile(int descriptor, const struct stat& status) : fd(descriptor), info(status) {}
    int fd;
    struct stat info {};
};

// A file to write, as checked before the work: the name as given and where
// it leads (a link at its name followed to the file it leads to, which is
// the one replaced), whether a file stood there and which.
struct Destination {
    std::string given;
    std::shared_ptr<const Folder> from; // the working folder it was given in
    std::string role;                   // "the output", "the saved state"
    std::string shown;      // the name's path for messages (its link not followed)
    Located at;             // where the file is written
    bool mayMakeFolders = false; // or they must exist by the time it is written
    bool exists = false;         // at the check
    struct stat checked {};      // the file there at the check
    std::shared_ptr<const HeldFile> held; // that file, held until publishing is over
    FileIdentity identity() const;
    // The last name as given (its link not followed).
    Name givenName() const { return Name(given).last(); }
    // Throws HostError, saying "cannot write ROLE PATH: `why`".
    [[noreturn]] void fail(const std::string& why) const;
};

// The file to write for `given` in `role`, its missing folders to be made
// when `foldersToMake` (otherwise they must exist by the time it is
// written: made for another file): refuses a name that names a folder, a
// folder on the way that cannot be reached, a name longer than the file
// system takes, and anything at the name but a regular file or a link to one
// (a folder, a named pipe, a device, a socket, a link that leads nowhere).
// Throws HostError.
Destination destination(const std::string& given, const std::string& role, bool foldersToMake);

// Why `then.given` no longer leads to the name `then.at.name` in `folder`
// (where the file is written, its folders made), found as `destination`
// finds it; an empty text when it still does. Files are checked again so
// when they are published.
std::string movedSince(const Destination& then, const Folder& folder);

// `bytes` for the user ("2.20 GB", "16.0 MB", "512 bytes"), in units of 1024.
std::string sizeText(std::int64_t bytes);

// `error` (an errno value) in the user's words.
std::string reasonText(int error);

} // namespace vantide::host
