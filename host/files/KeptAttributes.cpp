#include "host/files/KeptAttributes.h"

#include "host/files/Claims.h"
#include "host/files/Names.h"
#include "host/files/Objects.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace vantide::host {

namespace {

// The kinds of attribute a replaced file keeps, and those it does not.
enum class Kept { none, acl, user, label };

// The kind of the attribute `name`.
Kept keptKind(const std::string& name)
{
    if (name == "system.posix_acl_access" || name == "system.nfs4_acl")
        return Kept::acl;
    if (name.rfind("user.", 0) == 0 && name != partMark)
        return Kept::user;
    if (name == "security.selinux" || name == "security.SMACK64" || name == "security.apparmor")
        return Kept::label;
    return Kept::none;
}

// How a message names the attribute `name` of the kind `kind`: "ACL",
// "attribute user.x", "security label (security.selinux)".
std::string attributeText(Kept kind, const std::string& name)
{
    switch (kind) {
    case Kept::acl:
        return "ACL";
    case Kept::user:
        return "attribute " + shown(name);
    case Kept::label:
        return "security label (" + shown(name) + ")";
    case Kept::none:
        break;
    }
    return shown(name);
}

// The names of the attributes of the file open as `fd`; false with errno set
// when they cannot be listed.
bool listed(int fd, std::vector<std::string>& names)
{
    std::string all;
    for (;;) {
        const auto size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP; // a file system without attributes: none
        all.assign(static_cast<std::size_t>(size), '\0');
        const auto got = size == 0 ? 0 : ::flistxattr(fd, all.data(), all.size());
        if (got >= 0) {
            all.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) // grown meanwhile: again
            return false;
    }
    for (std::size_t at = 0; at < all.size(); at = all.find('\0', at) + 1)
        if (all[at] != '\0')
            names.emplace_back(all.c_str() + at);
    return true;
}

// The value of the attribute `name` of the file open as `fd`; false with
// errno set when it cannot be read.
bool valueOf(int fd, const std::string& name, std::string& value)
{
    for (;;) {
        const auto size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        const auto got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// `what` of the file replaced that could not be read, or given to the new one.
std::string unread(const std::string& what, int error) { return what + " could not be read (" + reasonText(error) + ")"; }
std::string ungiven(const std::string& what, int error) { return what + " could not be given to the new file (" + reasonText(error) + ")"; }

// `who` of the file replaced (its owner or group), which this user may not
// give (or the system would not: `error`): why not, and what the user can do.
std::string refusedToGive(const std::string& who, int error, const char* because, const char* newFileIs, const char* runAs)
{
    if (error != EPERM)
        return ungiven(who, error);
    return who + " cannot be given to the new file, as " + because + ": remove the old file first (the new file is then " + newFileIs
        + "), or run as " + runAs;
}

std::string ownerRefused(uid_t owner, int error)
{
    return refusedToGive("its owner " + userText(owner), error, "only an administrator may give a file to another user", "this user's",
        "its owner");
}

std::string groupRefused(gid_t group, int error)
{
    return refusedToGive("its group " + groupText(group), error, "this user is not a member of it", "in this user's group",
        "a member of that group");
}

} // namespace

std::shared_ptr<const KeptAttributes> KeptAttributes::of(int folder, const std::string& name, const struct stat& checked, std::string& why)
{
    // Opened once by its name, and taken only as the very file held since
    // the check: while it is held no other file can have its number.
    const int fd = openAsSeen(folder, name, checked, O_RDONLY);
    if (fd >= 0)
        return std::shared_ptr<const KeptAttributes>(new KeptAttributes(fd));
    const int error = errno;
    why = error == ESTALE || error == ENOENT || error == ELOOP
        ? "another program put another file at its name as it was checked; that was left as it is"
        : "the file it would replace cannot be read (" + reasonText(error) + "), and what a replaced file keeps is read from it";
    return nullptr;
}

KeptAttributes::~KeptAttributes() { ::close(readable); }

void KeptAttributes::holdWhileReplaced() const { holdReplacedFile(readable); }

std::string KeptAttributes::giveGroupTo(int fd) const
{
    struct stat old {
    }, now{};
    if (::fstat(readable, &old) != 0 || ::fstat(fd, &now) != 0)
        return unread("its owner, group and mode", errno);
    if (old.st_uid != now.st_uid && !hasCapability(CAP_CHOWN))
        return ownerRefused(old.st_uid, EPERM);
    if (old.st_gid != now.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
        return groupRefused(old.st_gid, errno);
    return {};
}

std::string KeptAttributes::giveTo(int fd) const
{
    struct stat old {
    }, now{};
    if (::fstat(readable, &old) != 0 || ::fstat(fd, &now) != 0)
        return unread("its owner, group and mode", errno);

    // The owner and group first (a change of owner clears the setuid and
    // setgid bits), each or the run stops.
    if (old.st_uid != now.st_uid && ::fchown(fd, old.st_uid, static_cast<gid_t>(-1)) != 0)
        return ownerRefused(old.st_uid, errno);
    if (old.st_gid != now.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
        return groupRefused(old.st_gid, errno);

    // The attributes kept, as they are now; those of the kinds kept that
    // the new file has and the old one has not (an ACL its folder gave it)
    // go. The ACL first: one the folder gave takes room in the file's
    // attribute space (small on some file systems) that the old file's
    // attributes fill.
    std::vector<std::string> oldNames, newNames;
    if (!listed(readable, oldNames))
        return unread("its extended attributes", errno);
    if (!listed(fd, newNames))
        return ungiven("its extended attributes", errno);
    std::set<std::string> kept;
    for (const bool acls : {true, false}) {
        for (const auto& name : oldNames) {
            const auto kind = keptKind(name);
            if (kind == Kept::none || (kind == Kept::acl) != acls)
                continue;
            const auto what = "its " + attributeText(kind, name);
            std::string value, already;
            if (!valueOf(readable, name, value)) {
                if (errno == ENODATA) // removed meanwhile
                    continue;
                return unread(what, errno);
            }
            kept.insert(name);
            if (valueOf(fd, name, already) && already == value)
                continue;
            if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
                return ungiven(what, errno);
        }
        for (const auto& name : newNames) {
            const auto kind = keptKind(name);
            if (kind == Kept::none || (kind == Kept::acl) != acls || kept.count(name) != 0)
                continue;
            if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
                return "the new file's own " + attributeText(kind, name)
                    + ", which the file replaced did not have, could not be taken off (" + reasonText(errno) + ")";
        }
    }

    // The mode last (with an ACL, its group bits are the ACL's mask), with
    // no privilege the new content has not earned.
    mode_t mode = old.st_mode & 07777 & ~S_ISUID;
    if ((mode & S_IXGRP) != 0)
        mode &= ~S_ISGID;
    char modes[32];
    std::snprintf(modes, sizeof modes, "its mode %04o", mode);
    if (::fchmod(fd, mode) != 0 || ::fstat(fd, &now) != 0)
        return ungiven(modes, errno);
    // The system drops the setgid bit silently where the group is not this
    // user's.
    if ((now.st_mode & 07777) != mode) {
        char given[32];
        std::snprintf(given, sizeof given, "%04o", static_cast<unsigned>(now.st_mode & 07777));
        return std::string(modes) + " could not be given to the new file (the system made it " + given + ")";
    }
    return {};
}

std::string KeptAttributes::whyNotGivable(const struct stat& old, const struct stat& folder)
{
    if (old.st_uid != ::geteuid()) {
        if (!hasCapability(CAP_CHOWN))
            return ownerRefused(old.st_uid, EPERM);
        // Once given away, the new file is another user's: giving it its mode
        // and ACL then takes the power over others' files (CAP_FOWNER), and
        // writing its attributes and the run's mark the power to write any
        // file (CAP_DAC_OVERRIDE).
        std::string lacking;
        for (const auto& [capability, name] : {std::pair<int, const char*>{CAP_FOWNER, "CAP_FOWNER"}, {CAP_DAC_OVERRIDE, "CAP_DAC_OVERRIDE"}})
            if (!hasCapability(capability))
                lacking += (lacking.empty() ? "" : ", ") + std::string(name);
        if (lacking.empty())
            return {};
        const auto because = "this process may give a file to another user (CAP_CHOWN) but lacks what it then needs to give it its mode, "
                             "ACL and attributes ("
            + lacking + ")";
        return refusedToGive("its owner " + userText(old.st_uid), EPERM, because.c_str(), "this user's", "its owner or with those capabilities");
    }
    if (old.st_gid == ::getegid() || old.st_gid == folder.st_gid || hasCapability(CAP_CHOWN))
        return {};
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data()))));
    if (std::find(groups.begin(), groups.end(), old.st_gid) != groups.end())
        return {};
    return groupRefused(old.st_gid, EPERM);
}

} // namespace vantide::host
