// A folder of the run's own, made under a fresh name in another folder to
// learn how that folder's file system takes names, from files made in it;
// removed, with everything made in it, when dropped. One thread uses it.
#pragma once

#include "host/Ways.h"

#include <memory>
#include <string>

namespace vantide::host {

class NameProbe {
public:
    // A probe in `folder`, or nullptr where nothing can be made there.
    static std::unique_ptr<NameProbe> in(std::shared_ptr<const Folder> folder);
    ~NameProbe();
    NameProbe(const NameProbe&) = delete;
    NameProbe& operator=(const NameProbe&) = delete;

    // Whether one file shows another inode number under another name: a
    // file of the probe's reached under a second spelling, or linked.
    bool numbersEachName();

    // Whether the file system takes `other` for the name `name`: a file made
    // as `name` is reached by `other`. Where no file can be made under
    // `name`, by their bytes.
    bool oneName(const std::string& name, const std::string& other);

    // Whether `folder` is the one the probe is in, by two names or one: the
    // probe is found in it.
    bool isIn(const Folder& folder) const;

private:
    NameProbe(std::shared_ptr<const Folder> in, std::string name, int descriptor);
    // Makes the empty file `file` in the probe.
    bool made(const std::string& file) const;

    std::shared_ptr<const Folder> parent;
    std::string name; // in `parent`
    int fd;
};

} // namespace vantide::host
