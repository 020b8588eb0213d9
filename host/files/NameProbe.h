// A folder of the run's own, made in another folder to learn how that
// folder's file system takes names, from empty files made in it, and removed,
// with everything made in it, when dropped. Its name, ".vantide-render-probe-"
// and twelve unpredictable characters, is made exclusively. It carries its
// mark from the moment it is made: the mode it is made with (sticky, and for
// its owner alone; in a setgid folder the system adds the setgid bit), which
// only its owner can give a folder, and which the system sets as it makes the
// folder, so that no run killed at any moment leaves a probe without it. The
// files it makes have names of its own (see probeFiles), so that what it
// leaves is told from what a folder of the user's holds (another user may
// rename such a folder to a probe's name). What a killed run left is told by
// the name, the mark, the names in it and the lock its run held (see
// LocksAndMarks.h), and the next run that writes beside it removes it (see
// CleanUp.h). Made and used by one thread.
#pragma once

#include "host/files/FollowingNames.h"
#include "host/files/Notes.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantide::host {

class NameProbe {
public:
    // A probe in `folder`, or nullptr where nothing can be made there. What
    // the probe could not remove of its own, then or when dropped, is noted
    // in `notes`, which outlives it.
    static std::unique_ptr<NameProbe> in(std::shared_ptr<const Folder> folder, Notes& notes);
    // Removes the probe.
    ~NameProbe();
    NameProbe(const NameProbe&) = delete;
    NameProbe& operator=(const NameProbe&) = delete;

    // Learns whether one file shows another inode number under another
    // name: makes a file in the probe, reaches it under a second spelling or
    // links it, and removes what it made.
    bool learnNumbersEachName();

    // Learns whether the file system takes `other` for the name `name`:
    // makes a file as `name` in the probe (after a sign of the probe's, where
    // the name stays short enough), looks it up by `other`, and removes it.
    // Where no file can be made under `name`, by their bytes.
    bool learnOneName(const std::string& name, const std::string& other);

    // Whether `folder` is the one the probe is in, by two names or one: the
    // probe is found in it.
    bool isIn(const Folder& folder) const;

    // A fresh name of a probe's form (see above): what a probe is moved to as
    // it is removed.
    static std::string freshName();
    // Whether `name` has the form of a probe's name.
    static bool isProbeName(const std::string& name);

    // Whether the folder open to read as `fd`, found in `parent`, is a probe
    // of this user's: it carries the mark, and it is on `parent`'s file
    // system and mount (a folder mounted at a probe's name is never one).
    static bool isMarkedProbe(int fd, const Folder& parent);

    // The files a probe made in the folder open to read as `fd`, or none
    // where it holds anything else: only empty regular files of this user's
    // on its file system, under the names a probe gives them ("n", its
    // second name "m", and the names it tries after its sign "=").
    static std::optional<std::vector<std::string>> probeFiles(int fd);

    // Removes the files a probe makes from the probe folder open to read as
    // `fd` (one a killed run left too), where it holds nothing else (see
    // probeFiles). True when nothing is left.
    static bool emptyProbe(int fd);

private:
    NameProbe(std::shared_ptr<const Folder> in, std::string name, Descriptor descriptor, const struct stat& status, Notes& notes);
    // Makes the empty file `file` in the probe.
    bool made(const std::string& file) const;
    // Removes the file `file` the probe made.
    void remove(const std::string& file) const;

    std::shared_ptr<const Folder> parent;
    std::string name; // in `parent`
    Descriptor fd;    // open to read, and locked
    long longest;     // the longest name made in it
    struct stat status {};
    Notes& notes;
};

} // namespace vantide::host
