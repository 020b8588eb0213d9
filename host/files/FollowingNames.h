// How a name leads to a file, as the system finds it: every folder on the
// way is opened once, the files in it reached relative to it (the `*at`
// calls), so that what is checked is what is used, however deep the folder.
#pragma once

#include "host/base/Descriptor.h"
#include "host/files/Reasons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantide::host {

// A folder opened once; the files in it are reached by their names relative
// to it, whatever happens later to the names on the way to it. Shared by the
// names that lead into it; closed with the last.
class Folder {
public:
    // The folder `name` leads to from the folder `from` (a descriptor, or
    // AT_FDCWD), links followed; nullptr with `error` (an errno value).
    static std::shared_ptr<const Folder> open(int from, const std::string& name, int& error);
    // The folder open (O_PATH) as `descriptor`, which it takes over.
    static std::shared_ptr<const Folder> held(Descriptor descriptor);

    int descriptor() const { return fd.get(); }
    dev_t device() const { return info.st_dev; }
    ino_t inode() const { return info.st_ino; }
    // Its mode and owner when opened.
    const struct stat& status() const { return info; }
    // Its path as the system knows it, however deep (raw bytes, for messages).
    std::string path() const;

private:
    explicit Folder(Descriptor descriptor);
    Descriptor fd;
    struct stat info {};
};

// `name` in `folder`, shown for a message (see shown).
std::string shownIn(const Folder& folder, const std::string& name);

// Why a way to a file stopped: `error` (an errno value), and `refused` where
// a link on it is one the rule for shared folders does not follow (see
// linkRefused).
struct Unreached {
    int error = 0;
    std::string refused;
    // The reason in the user's words: the refusal, or the error's.
    std::string why() const;
};

// Where a name leads: the deepest folder on the way that exists, opened, the
// folders after it that do not exist yet (outermost first), and the last name
// as given. The error (see Unreached) is set when a folder on the way cannot
// be reached; `spelt` is the name made absolute as given, for messages.
struct Located : Unreached {
    std::shared_ptr<const Folder> folder;
    std::vector<std::string> toMake;
    std::string name;
    std::string spelt;
    // The folder's path, the folders to make and the name, shown for a
    // message (see shown).
    std::string shownPath() const;
};

// `given` (not empty, not ending with a slash, its last name neither "." nor
// ".."; see namesAFolder) from the folder `from`, every link on the way
// followed as the system follows it but only where the rule for shared
// folders lets this user follow it (see linkRefused), whatever the system's
// own setting. Folders that do not exist
// (or whose names are too long to) are taken as named from the first missing
// one on (a file there is missing, or will be in a folder made for it). A
// "." among them is the one before it; with `foldersToMake` a ".." leads out
// of the one before it, as it will once that is made, otherwise such a name
// leads nowhere (ENOENT).
Located locate(const std::string& given, bool foldersToMake, int from = AT_FDCWD);

// Why `given` names a folder rather than a file (it ends with a slash, or
// its last name is "." or ".."), or nothing when it does not.
std::optional<NotAFile> namesAFolder(const std::string& given);

// `given` made absolute as spelt, shown for messages about names that never
// lead to a file.
std::string spelt(const std::string& given);

// Where the link at `from` leads, links followed on to a name that is no
// link (and by the rule for shared folders: see locate); `error` set when
// the way cannot be followed, with `refused` where the rule does not follow
// a link, and `dangling` when it ends at nothing. A link in /proc (a
// process's descriptor) leads where the system alone knows: it is left to
// the system to follow, or, `byName`, followed to the name the file the
// system reaches has now, where that name holds that very file (a file is
// replaced under its name); where it has none (a pipe, a file removed), it
// is left as it is.
struct Followed : Unreached {
    Located at;
    bool dangling = false;
    std::string firstLink; // what the first link holds
    std::string byProc;    // the path a link in /proc followed by name gave
};
Followed follow(Located from, bool byName = false);

} // namespace vantide::host
