#include "host/files/NameProbe.h"

#include "host/files/FolderListing.h"
#include "host/files/LocksAndMarks.h"
#include "host/files/PartNames.h"
#include "host/files/Removal.h"
#include "host/files/WhatStands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantide::host {

namespace {

constexpr const char* probePrefix = ".vantide-render-probe-";
constexpr std::size_t probeRandomLength = 12;
// The probe's mark (see NameProbe.h); the setgid bit is the folder's doing.
constexpr mode_t probeMode = S_ISVTX | S_IRWXU;

// The names of the files a probe makes: a file, its spelling in capitals
// (looked up only), its second name, and the sign before each name tried.
constexpr const char* fileName = "n";
constexpr const char* capitalName = "N";
constexpr const char* secondName = "m";
constexpr char triedSign = '=';

// Whether `file` is a name a probe gives a file it makes.
bool isProbeFileName(const std::string& file)
{
    return file == fileName || file == secondName || (file.size() > 1 && file[0] == triedSign);
}

} // namespace

std::string NameProbe::freshName() { return probePrefix + unpredictableText(probeRandomLength); }

bool NameProbe::isProbeName(const std::string& name)
{
    const std::string prefix = probePrefix;
    return name.size() == prefix.size() + probeRandomLength && name.compare(0, prefix.size(), prefix) == 0
        && isUnpredictableTextAt(name, prefix.size(), probeRandomLength);
}

std::unique_ptr<NameProbe> NameProbe::in(std::shared_ptr<const Folder> folder, Notes& notes)
{
    const int at = folder->descriptor();
    // Nothing made in an immutable or append-only folder could go again.
    if (inodeLocks(at, "") != 0)
        return nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto made = makeAtFreshName(at, freshName,
            [&](const std::string& name) { return ::mkdirat(at, name.c_str(), probeMode) == 0 ? 0 : errno; });
        if (made.name.empty())
            return nullptr;
        Descriptor fd(::openat(at, made.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid())
            return nullptr; // another program's folder at the name made: left as it is
        // Locked, and still at its name once locked: a clean-up that took
        // it for a killed run's before the lock has removed it, or holds it
        // (then another name is tried).
        const bool claimed = claimFolder(fd.get());
        const int error = errno;
        if (claimed && holds(at, made.name, status))
            return std::unique_ptr<NameProbe>(new NameProbe(std::move(folder), made.name, std::move(fd), status, notes));
        fd.reset();
        if (!claimed && error != EWOULDBLOCK) {
            // A file system that keeps no locks: no probe is left there that
            // a later run could not tell from a running one's, and nothing is
            // learnt.
            notes.add(removeChecked(*folder, made.name, status, freshName).left(Object::probeMade, *folder));
            return nullptr;
        }
    }
    return nullptr;
}

NameProbe::NameProbe(std::shared_ptr<const Folder> in, std::string name_, Descriptor descriptor, const struct stat& status_, Notes& notes_)
    : parent(std::move(in)), name(std::move(name_)), fd(std::move(descriptor)), longest(longestName(fd.get())), status(status_),
      notes(notes_)
{
}

NameProbe::~NameProbe()
{
    // Emptied through its own descriptor, then removed while still locked.
    emptyProbe(fd.get());
    notes.add(removeChecked(*parent, name, status, freshName).left(Object::probe, *parent));
}

bool NameProbe::isMarkedProbe(int fd, const Folder& parent)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || (status.st_mode & 07777 & ~S_ISGID) != probeMode
        || status.st_uid != ::geteuid())
        return false;
    return onOneMount(fd, parent.descriptor());
}

std::optional<std::vector<std::string>> NameProbe::probeFiles(int fd)
{
    // A folder that holds anything else is no probe of the run's, whatever
    // its name and mode.
    struct stat probe {};
    if (::fstat(fd, &probe) != 0)
        return std::nullopt;
    std::vector<std::string> made;
    bool onlyMade = true;
    const bool listed = listFolder(fd, [&](const std::string& file) {
        struct stat info {};
        onlyMade = onlyMade && isProbeFileName(file) && ::fstatat(fd, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_size == 0 && info.st_dev == probe.st_dev;
        made.push_back(file);
        return onlyMade;
    });
    if (!listed || !onlyMade)
        return std::nullopt;
    return made;
}

bool NameProbe::emptyProbe(int fd)
{
    const auto made = probeFiles(fd);
    if (!made)
        return false;
    bool empty = true;
    for (const auto& file : *made)
        empty = ::unlinkat(fd, file.c_str(), 0) == 0 && empty;
    return empty;
}

bool NameProbe::learnNumbersEachName()
{
    if (!made(fileName))
        return false;
    struct stat first {
    }, second{};
    bool apart = false;
    if (::fstatat(fd.get(), fileName, &first, AT_SYMLINK_NOFOLLOW) == 0) {
        if (::fstatat(fd.get(), capitalName, &second, AT_SYMLINK_NOFOLLOW) == 0)
            apart = !sameObject(first, second);
        else if (::linkat(fd.get(), fileName, fd.get(), secondName, 0) == 0) {
            apart = ::fstatat(fd.get(), secondName, &second, AT_SYMLINK_NOFOLLOW) == 0 && !sameObject(first, second);
            remove(secondName);
        }
        // Where a file can have no second name, it shows no second number.
    }
    remove(fileName);
    return apart;
}

bool NameProbe::learnOneName(const std::string& name_, const std::string& other)
{
    if (name_ == other)
        return true;
    // After the sign, so that a killed run leaves here only names of the
    // probe's own; a name too long for it is tried as it is (what a run
    // killed then leaves is named, not removed, by the next: see CleanUp.h).
    const bool fits = static_cast<long>(std::max(name_.size(), other.size())) < longest;
    const auto sign = fits ? std::string(1, triedSign) : std::string();
    if (!made(sign + name_))
        return false;
    struct stat info {};
    const bool reached = ::fstatat(fd.get(), (sign + other).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    remove(sign + name_);
    return reached;
}

bool NameProbe::isIn(const Folder& folder) const { return standing(folder.descriptor(), name).kind == Kind::folder; }

bool NameProbe::made(const std::string& file) const
{
    return static_cast<bool>(Descriptor(::openat(fd.get(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)));
}

void NameProbe::remove(const std::string& file) const { ::unlinkat(fd.get(), file.c_str(), 0); }

} // namespace vantide::host
