#include "host/files/KeptAttributes.h"

#include "host/files/Capabilities.h"
#include "host/files/LocksAndMarks.h"
#include "host/files/WhatStands.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The part a message names for the attribute `name` of the kind `kind`.
KeptPart partOf(Kept kind, const std::string& name)
{
    switch (kind) {
    case Kept::acl:
        return {KeptPart::Is::acl};
    case Kept::user:
        return {KeptPart::Is::userAttribute, 0, name};
    case Kept::label:
    case Kept::none:
        break;
    }
    return {KeptPart::Is::label, 0, name};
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
NotKept unread(const KeptPart& what, int error) { return {NotKept::Is::unread, what, error}; }
NotKept ungiven(const KeptPart& what, int error) { return {NotKept::Is::ungiven, what, error}; }

// The owner or group `who` of the file replaced, which the system would not
// let the new file be given (`error`): EPERM where this user may not give it.
NotKept refused(const KeptPart& who, int error) { return error == EPERM ? NotKept{NotKept::Is::mayNotGive, who} : ungiven(who, error); }

KeptPart owner(uid_t user) { return {KeptPart::Is::owner, user}; }
KeptPart group(gid_t id) { return {KeptPart::Is::group, id}; }

// `what` of the file replaced that could not be read from its descriptor
// (`error`): where the file is gone from under it (a user-space or network
// file system forgets a file that another program replaced or removed
// through another mount), that.
NotKept unreadFromReplaced(const KeptPart& what, int error)
{
    if (error == ENOENT || error == ESTALE)
        return {NotKept::Is::replacedMeanwhile};
    return unread(what, error);
}

} // namespace

std::shared_ptr<const KeptAttributes> KeptAttributes::of(int folder, const std::string& name, const struct stat& checked, NotKept& why)
{
    // Opened once by its name, and taken only as the very file held since
    // the check: while it is held no other file can have its number.
    auto fd = openAsSeen(folder, name, checked, O_RDONLY);
    if (fd)
        return std::shared_ptr<const KeptAttributes>(new KeptAttributes(std::move(fd)));
    const int error = errno;
    why = error == ESTALE || error == ENOENT || error == ELOOP ? NotKept{NotKept::Is::anotherAtName}
                                                               : NotKept{NotKept::Is::unreadable, {}, error};
    return nullptr;
}

void KeptAttributes::holdWhileReplaced() const { holdFile(readable.get()); }

std::optional<NotKept> KeptAttributes::giveGroupTo(int fd) const
{
    struct stat old {
    }, now{};
    if (::fstat(readable.get(), &old) != 0)
        return unreadFromReplaced({KeptPart::Is::ownerGroupAndMode}, errno);
    if (::fstat(fd, &now) != 0)
        return unread({KeptPart::Is::ownerGroupAndMode}, errno);
    if (old.st_uid != now.st_uid && !hasCapability(CAP_CHOWN))
        return refused(owner(old.st_uid), EPERM);
    if (old.st_gid != now.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
        return refused(group(old.st_gid), errno);
    return std::nullopt;
}

std::optional<NotKept> KeptAttributes::giveTo(int fd) const
{
    struct stat old {
    }, now{};
    if (::fstat(readable.get(), &old) != 0)
        return unreadFromReplaced({KeptPart::Is::ownerGroupAndMode}, errno);
    if (::fstat(fd, &now) != 0)
        return unread({KeptPart::Is::ownerGroupAndMode}, errno);

    // The owner and group first (a change of owner clears the setuid and
    // setgid bits), each or the run stops.
    if (old.st_uid != now.st_uid && ::fchown(fd, old.st_uid, static_cast<gid_t>(-1)) != 0)
        return refused(owner(old.st_uid), errno);
    if (old.st_gid != now.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
        return refused(group(old.st_gid), errno);

    // The attributes kept, as they are now; those of the kinds kept that
    // the new file has and the old one has not (an ACL its folder gave it)
    // go. The ACL first: one the folder gave takes room in the file's
    // attribute space (small on some file systems) that the old file's
    // attributes fill.
    std::vector<std::string> oldNames, newNames;
    if (!listed(readable.get(), oldNames))
        return unreadFromReplaced({KeptPart::Is::attributes}, errno);
    if (!listed(fd, newNames))
        return ungiven({KeptPart::Is::attributes}, errno);
    std::set<std::string> kept;
    for (const bool acls : {true, false}) {
        for (const auto& name : oldNames) {
            const auto kind = keptKind(name);
            if (kind == Kept::none || (kind == Kept::acl) != acls)
                continue;
            const auto what = partOf(kind, name);
            std::string value, already;
            if (!valueOf(readable.get(), name, value)) {
                if (errno == ENODATA) // removed meanwhile
                    continue;
                return unreadFromReplaced(what, errno);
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
                return NotKept{NotKept::Is::ownNotTakenOff, partOf(kind, name), errno};
        }
    }

    // The mode last (with an ACL, its group bits are the ACL's mask), with
    // no privilege the new content has not earned.
    mode_t mode = old.st_mode & 07777 & ~S_ISUID;
    if ((mode & S_IXGRP) != 0)
        mode &= ~S_ISGID;
    const KeptPart modes{KeptPart::Is::mode, 0, {}, mode};
    if (::fchmod(fd, mode) != 0 || ::fstat(fd, &now) != 0)
        return ungiven(modes, errno);
    // The system drops the setgid bit silently where the group is not this
    // user's.
    if ((now.st_mode & 07777) != mode)
        return NotKept{NotKept::Is::modeAltered, modes, 0, {}, static_cast<mode_t>(now.st_mode & 07777)};
    return std::nullopt;
}

std::optional<NotKept> KeptAttributes::whyNotGivable(const struct stat& old, const struct stat& folder)
{
    if (old.st_uid != ::geteuid()) {
        if (!hasCapability(CAP_CHOWN))
            return refused(owner(old.st_uid), EPERM);
        // Once given away, the new file is another user's: giving it its mode
        // and ACL then takes the power over others' files (CAP_FOWNER), and
        // writing its attributes and the run's mark the power to write any
        // file (CAP_DAC_OVERRIDE).
        NotKept lacks{NotKept::Is::lacksCapabilities, owner(old.st_uid)};
        for (const auto& [capability, name] :
            {std::pair<int, const char*>{CAP_FOWNER, "CAP_FOWNER"}, {CAP_DAC_OVERRIDE, "CAP_DAC_OVERRIDE"}})
            if (!hasCapability(capability))
                lacks.lacking.push_back(name);
        if (lacks.lacking.empty())
            return std::nullopt;
        return lacks;
    }
    if (old.st_gid == ::getegid() || old.st_gid == folder.st_gid || hasCapability(CAP_CHOWN))
        return std::nullopt;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data()))));
    if (std::find(groups.begin(), groups.end(), old.st_gid) != groups.end())
        return std::nullopt;
    return refused(group(old.st_gid), EPERM);
}

} // namespace vantide::host
