#include "host/PendingFile.h"

#include "host/Objects.h"
#include "host/PluginHost.h"
#include "host/Sameness.h"

#include <dirent.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

namespace vantide::host {

namespace {

// The hidden name of a target's temporary, the `n`th tried: the target's name
// with a dot before and ".part" after, its name cut short where the whole
// would not fit in `longest` bytes (the file system's limit for a name).
std::string temporaryName(const std::string& target, int n, long longest)
{
    const std::string suffix = ".part" + (n == 1 ? std::string() : std::to_string(n));
    const auto room = static_cast<std::size_t>(std::max(1L, longest - 1 - static_cast<long>(suffix.size())));
    return "." + cutBetweenCharacters(target, room) + suffix;
}

// The longest name the folder open as `folder` takes.
long longestName(int folder)
{
    const long limit = ::fpathconf(folder, _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

// The last words of a message about a publishing that left every file as it
// was; a group that could not put back all of its files says what stays
// instead.
const std::string nothingWritten = "nothing was written";

// The mark of a part file this program is writing (an extended attribute):
// with the lock it holds on it while it runs, what tells a later run a part
// file that a killed run left.
constexpr const char* partMark = "user.vantide-render.part";

// Locks and marks the part file open as `fd`; true when it holds both.
// Unlocked, it is never marked: no other run could tell it is being written.
bool claim(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::fsetxattr(fd, partMark, "1", 1, 0) == 0;
}

// Whether this process may replace another user's file in a sticky folder.
bool mayReplaceOthersFiles()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The immutable and append-only attributes (STATX_ATTR_*) of `name` in
// `folder` ("" for the folder itself), read without opening it; 0 where the
// file system reports none.
std::uint64_t lockingAttributes(int folder, const std::string& name)
{
    struct statx about {};
    if (::statx(folder, name.c_str(), name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &about) != 0)
        return 0;
    return about.stx_attributes & about.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
}

// Gives the open, nameless file `fd` the name `name` in `folder`; an errno
// value when it cannot.
int linkName(int fd, int folder, const std::string& name)
{
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return errno;
    // Without the capability to link a descriptor: through its name in /proc.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool renameUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// What stands at `name` in `folder` now, in a few words.
std::string whatStandsAt(int folder, const std::string& name)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return "nothing";
    return S_ISLNK(info.st_mode) ? "a link" : S_ISDIR(info.st_mode) ? "a folder" : "a file";
}

// Renames `from` to `to` in `folder` only where nothing has the name `to`:
// with the rename flag, or, where the file system has none, after a check
// of both names (`from` holding `object`, where given) that leaves a moment
// open. 0 or an errno value (EEXIST: taken; ENOENT: `from` holds no longer
// `object`).
int renameWithoutReplacing(int folder, const std::string& from, const std::string& to, const struct stat* object = nullptr)
{
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!renameUnsupported(errno))
        return errno;
    struct stat there {};
    if (::fstatat(folder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (object != nullptr && !holds(folder, from, *object))
        return ENOENT;
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

// A part name of `target` that `make` (an errno value, EEXIST when the name
// is taken) made: the first free one from the `first`th on, with its number;
// no name and the error when none could be made.
struct PartName {
    std::string name;
    int n = 0;
    int error = 0;
};
PartName firstFreePartName(const std::string& target, long longest, int first, const std::function<int(const std::string&)>& make)
{
    PartName part;
    part.error = EEXIST;
    for (part.n = first; part.n <= 1000 && part.error == EEXIST; ++part.n) {
        part.name = temporaryName(target, part.n, longest);
        part.error = make(part.name);
        if (part.error == 0)
            return part;
    }
    part.name.clear();
    return part;
}

// Removes `object` (a file, or with `folder` an empty folder) from `name` in
// `at` without trusting the name: it is renamed to a free part name of
// `target` first (never replacing), checked there, and only then removed;
// anything else is given its name back. Returns the name it stands at still
// (it could not be moved, or it is a folder that is not empty), or an empty
// text when no name of this run's holds it: removed, or another object was
// there, which was left.
std::string removeByName(int at, const std::string& name, const struct stat& object, const std::string& target, long longest, bool folder)
{
    if (!holds(at, name, object))
        return {};
    const auto spare = firstFreePartName(target, longest, 2, [&](const std::string& free) {
        return free == name ? EEXIST : renameWithoutReplacing(at, name, free);
    });
    if (spare.name.empty())
        return name;
    if (holds(at, spare.name, object) && ::unlinkat(at, spare.name.c_str(), folder ? AT_REMOVEDIR : 0) == 0)
        return {};
    // Another object took the name between the check and the rename, or the
    // folder is not empty.
    const bool own = holds(at, spare.name, object);
    if (renameWithoutReplacing(at, spare.name, name) != 0)
        return own ? spare.name : std::string();
    return own ? name : std::string();
}

// An empty file of this run's, locked and marked as part files are, made
// nameless and linked to the first free part name of `target` in `folder`
// where the file system can: it shows that nameless files can be given a
// name there, and what reaches that name. Made and removed by the one thread
// that holds it.
class LinkedProbe {
public:
    LinkedProbe(int folder_, const std::string& target_, long longest_) : folder(folder_), target(target_), longest(longest_)
    {
        fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 || !claim(fd) || ::fstat(fd, &status) != 0)
            return;
        part = firstFreePartName(target, longest, 1, [&](const std::string& name) { return linkName(fd, folder, name); });
        if (part.error == 0 && !holds(folder, part.name, status)) {
            part.name.clear(); // another file's now, left as it is
            part.error = EEXIST;
        }
    }
    ~LinkedProbe()
    {
        if (!part.name.empty())
            removeByName(folder, part.name, status, target, longest, false);
        if (fd >= 0)
            ::close(fd);
    }
    LinkedProbe(const LinkedProbe&) = delete;
    LinkedProbe& operator=(const LinkedProbe&) = delete;

    // The part name it was given, with its number; none when it has none.
    const PartName& name() const { return part; }
    // Its device and inode.
    const struct stat& object() const { return status; }

private:
    int folder;
    std::string target;
    long longest;
    int fd = -1;
    struct stat status {};
    PartName part;
};

} // namespace

PendingFile::PendingFile(Destination target, std::vector<FileIdentity> keep_)
    : destination(std::move(target)), keep(std::move(keep_)), folder(destination.at.folder)
{
    try {
        makeFolders();
        checkWritable();
        longest = longestName(folderDescriptor());
        makeTemporary();
        sweep();
    } catch (...) {
        discard();
        throw;
    }
}

void PendingFile::checkWritable() const
{
    const auto& d = destination;
    const auto folderPath = [&] { return shown(folder->path()); };
    const auto ofFolder = lockingAttributes(folderDescriptor(), "");
    if ((ofFolder & STATX_ATTR_IMMUTABLE) != 0)
        d.fail("its folder " + folderPath() + " is immutable (chattr +i), so nothing can be made in it");
    if ((ofFolder & STATX_ATTR_APPEND) != 0)
        d.fail("its folder " + folderPath() + " is append-only (chattr +a), so no file in it can be replaced or renamed");
    if (!d.exists)
        return;
    const auto ofFile = lockingAttributes(folderDescriptor(), d.at.name);
    if ((ofFile & STATX_ATTR_IMMUTABLE) != 0)
        d.fail("it is immutable (chattr +i), so nothing can replace it");
    if ((ofFile & STATX_ATTR_APPEND) != 0)
        d.fail("it is append-only (chattr +a), so nothing can replace it");
    // In a sticky folder only a file's owner, the folder's or a process with
    // the capability may replace a file.
    const auto& holder = folder->status();
    const auto user = ::geteuid();
    if ((holder.st_mode & S_ISVTX) != 0 && d.checked.st_uid != user && holder.st_uid != user && !mayReplaceOthersFiles())
        d.fail("it belongs to another user, and in its folder " + folderPath()
            + " (sticky: only a file's owner may replace it) this user may not replace it");
}

void PendingFile::makeFolders()
{
    for (const auto& name : destination.at.toMake) {
        if (!destination.mayMakeFolders) {
            // Made for another file since the check, or missing.
            int error = 0;
            auto next = Folder::open(folderDescriptor(), name, error);
            if (!next)
                fail(error == ENOENT ? "the folder " + shown(folder->path() + "/" + name) + " does not exist" : reasonText(error));
            folder = std::move(next);
            continue;
        }
        const bool made = ::mkdirat(folderDescriptor(), name.c_str(), 0777) == 0;
        const int error = made ? 0 : errno;
        int opening = 0;
        auto next = error == 0 || error == EEXIST ? Folder::open(folderDescriptor(), name, opening) : nullptr;
        if (!next) {
            const auto path = shown(folder->path() + (folder->path() == "/" ? "" : "/") + name);
            throw HostError("cannot create the folder " + path + ": " + reasonText(error != 0 && error != EEXIST ? error : opening));
        }
        if (made)
            createdFolders.push_back({folder, name, next});
        folder = std::move(next);
    }
}

void PendingFile::makeTemporary()
{
    // With the mode of the file it replaces: a file only its owner may read
    // is never readable by others, while written or after.
    const auto& d = destination;
    const mode_t mode = d.exists ? (d.checked.st_mode & 0777) : 0666;

    // Nameless, where the file system gives a nameless file a name later
    // (a probe shows it): nothing of it is left where the run is killed.
    fd = ::openat(folderDescriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 && LinkedProbe(folderDescriptor(), d.at.name, longest).name().error == 0) {
        nameless = true;
        if (d.exists)
            ::fchmod(fd, mode); // the umask takes nothing from the mode kept
        marked = claim(fd);
        return;
    }
    if (fd >= 0)
        ::close(fd);
    // Elsewhere under a name no other file has, made here and nowhere else
    // (a file left by an earlier run that was killed keeps its name until the
    // sweep), locked and marked at once.
    const auto part = firstFreePartName(d.at.name, longest, 1, [&](const std::string& name) {
        fd = ::openat(folderDescriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return fd >= 0 ? 0 : errno;
    });
    if (part.name.empty())
        fail(part.error == ENOENT ? "the folder " + shown(folder->path()) + " does not exist" : reasonText(part.error));
    temporary = part.name;
    attempt = part.n;
    if (d.exists)
        ::fchmod(fd, mode);
    marked = claim(fd);
}

void PendingFile::sweep()
{
    const int listing = ::openat(folderDescriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    const auto& target = destination.at.name;
    const int at = folderDescriptor();
    while (const auto* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        // One of this target's names for a part file: ".NAME.part" or
        // ".NAME.partN" (NAME cut to fit), as made above.
        const auto part = name.rfind(".part");
        if (name == temporary || name.empty() || name[0] != '.' || part == std::string::npos)
            continue;
        const auto digits = name.substr(part + 5);
        if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int n = digits.empty() ? 1 : std::stoi(digits);
        if (temporaryName(target, n, longest) != name)
            continue;
        // Only a regular file of this user's, and none the run reads, is
        // opened: never a device or a pipe, nor a link; and what is opened
        // must be what was looked at.
        struct stat seen {};
        if (::fstatat(at, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()
            || std::find(keep.begin(), keep.end(), identify(seen)) != keep.end())
            continue;
        const int handle = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (handle < 0)
            continue;
        struct stat info {};
        if (::fstat(handle, &info) != 0 || !sameObject(info, seen)) {
            ::close(handle);
            continue;
        }
        // The mark first: a writer locks its file before it marks it, so a
        // marked file that this run can lock is no running render's.
        struct flock lock {};
        lock.l_whence = SEEK_SET;
        if (::fgetxattr(handle, partMark, nullptr, 0) >= 0) {
            lock.l_type = F_RDLCK;
            if (::fcntl(handle, F_OFD_SETLK, &lock) == 0)
                removeByName(at, name, info, target, longest, false);
        } else if (!marked) {
            lock.l_type = F_WRLCK;
            if (::fcntl(handle, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK)
                unclaimed.push_back(shown(folder->path() + "/" + name));
        }
        ::close(handle);
    }
    ::closedir(entries);
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard()
{
    struct stat own {};
    const bool known = fd >= 0 && ::fstat(fd, &own) == 0;
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (published != Published::no)
        return;
    // Only the file made here, whatever took its name since.
    if (known && !temporary.empty())
        removeByName(folderDescriptor(), temporary, own, destination.at.name, longest, false);
    temporary.clear();
    // Only the folders made here, each still the one made, and only while
    // empty.
    for (auto f = createdFolders.rbegin(); f != createdFolders.rend(); ++f)
        removeByName(f->in->descriptor(), f->name, f->made->status(), f->name, longestName(f->in->descriptor()), true);
    createdFolders.clear();
}

void PendingFile::fail(const std::string& why) const { destination.fail(why); }

void PendingFile::write(const void* data, std::size_t size) { writeAt(-1, data, size); }

void PendingFile::writeAt(std::int64_t offset, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(written < 0 ? reasonText(errno) : "the disk took nothing more");
        bytes += written;
        size -= static_cast<std::size_t>(written);
        if (offset >= 0)
            offset += written;
    }
}

void PendingFile::finish()
{
    // The mark stays until the file is published and checked.
    takeOverAttributes();
    if (::fsync(fd) != 0)
        fail(reasonText(errno));
}

void PendingFile::takeOverAttributes()
{
    const auto& d = destination;
    if (!d.exists)
        return;
    // The file replaced, through its folder's descriptor: its attributes are
    // read by name, which its own mode may forbid an open to this user.
    const auto path = "/proc/self/fd/" + std::to_string(folderDescriptor()) + "/" + d.at.name;
    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0 || !sameObject(old, d.checked))
        return; // publishing refuses another file at the name
    // Owner and group first (a change of owner clears the setgid bit), then
    // the ACL and the other attributes, the mode last.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    const auto listed = ::llistxattr(path.c_str(), nullptr, 0);
    std::string names(static_cast<std::size_t>(std::max<ssize_t>(listed, 0)), '\0');
    const auto got = listed > 0 ? ::llistxattr(path.c_str(), names.data(), names.size()) : 0;
    names.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        if (name.empty() || name == partMark)
            continue;
        const auto size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        std::string value(static_cast<std::size_t>(std::max<ssize_t>(size, 0)), '\0');
        const auto read = size >= 0 ? ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size()) : -1;
        if (read >= 0)
            ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(read), 0);
    }
    ::fchmod(fd, old.st_mode & 07777);
}

bool PendingFile::sameTargetAs(const PendingFile& other) const
{
    // The targets as they stand now, their folders made.
    const auto target = [](const PendingFile& file) {
        Located at;
        at.folder = file.folder;
        at.name = file.destination.at.name;
        return identify(at);
    };
    return relate(target(other), target(*this)) != Relation::apart;
}

void PendingFile::checkPartName(const struct stat& own) const
{
    const int at = folderDescriptor();
    if (holds(at, temporary, own))
        return;
    const auto part = shown(folder->path() + "/" + temporary);
    const auto there = whatStandsAt(at, temporary);
    if (there == "nothing")
        fail("its part file " + part + " was removed during the render; " + nothingWritten);
    fail("another program put " + there + " at the name of its part file " + part + " during the render; that was left as it is, and "
        + nothingWritten);
}

bool PendingFile::publish(bool last)
{
    const auto& d = destination;
    if (const auto why = movedSince(d, *folder); !why.empty())
        fail(why + "; " + nothingWritten);
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        fail(reasonText(errno) + "; " + nothingWritten);
    if (!temporary.empty())
        checkPartName(own);
    const auto replaced = d.exists ? replace(own, last) : Replaced::gone;
    if (replaced == Replaced::gone)
        create(own);
    if (replaced == Replaced::later)
        return false;
    // The way to the name again, now that the file has it: a folder moved
    // meanwhile takes the file away from the name given.
    if (const auto why = movedSince(d, *folder); !why.empty()) {
        const auto left = unpublish();
        fail(why + "; " + (left.empty() ? nothingWritten : left));
    }
    return true;
}

// Swapping the finished file with the one at the target's name keeps the old
// one under the part name until every file of the group is in place, and
// shows what was replaced: when it is not the file checked, the swap is
// undone. Without the swap the old file is kept under a second name of this
// run's, where links work, and put back on failure; where they do not either,
// a plain rename follows a last check, which cannot be undone.
PendingFile::Replaced PendingFile::replace(const struct stat& own, bool last)
{
    const auto& d = destination;
    const int at = folderDescriptor();
    const char* name = d.at.name.c_str();
    const auto anotherAtName = [&] {
        fail("another file took its name during the render; that file was left as it is, and " + nothingWritten);
    };
    if (!holds(at, d.at.name, d.checked)) {
        if (whatStandsAt(at, d.at.name) == "nothing")
            return Replaced::gone; // the name is given as a new one
        anotherAtName();
    }
    if (nameless && temporary.empty()) {
        const auto part = firstFreePartName(d.at.name, longest, 1, [&](const std::string& free) { return linkName(fd, at, free); });
        if (part.name.empty())
            fail(reasonText(part.error) + "; " + nothingWritten);
        temporary = part.name;
        attempt = part.n;
        checkPartName(own);
    }
    const char* part = temporary.c_str();
    if (::renameat2(at, part, at, name, RENAME_EXCHANGE) == 0) {
        published = Published::swapped;
        aside = temporary;
        if (holds(at, d.at.name, own) && holds(at, aside, d.checked))
            return Replaced::yes;
        // Where the name holds another object, it was put at the part name
        // in the moment before the swap, or at the name right after: the two
        // cannot be told apart, and the swap is undone as for the first.
        const bool partTaken = !holds(at, d.at.name, own);
        const auto what = partTaken ? "another program put " + whatStandsAt(at, d.at.name) + " at the name of its part file "
                + shown(folder->path() + "/" + temporary) + " during the render (or at its name right after it was published there)"
                                    : std::string("another file took its name during the render");
        const auto left = unpublish();
        fail(what + "; " + (!left.empty() ? left : (partTaken ? "that stands at the part file's name now" : "that file was left as it is") + std::string(", and ") + nothingWritten));
    }
    const int error = errno;
    if (error == ENOENT) {
        checkPartName(own);
        return Replaced::gone;
    }
    if (!renameUnsupported(error))
        fail(reasonText(error) + "; " + nothingWritten);

    const auto kept = firstFreePartName(d.at.name, longest, attempt + 1, [&](const std::string& free) {
        return ::linkat(at, name, at, free.c_str(), 0) == 0 ? 0 : errno;
    });
    if (kept.name.empty() && !last)
        return Replaced::later;
    try {
        if (!kept.name.empty() && !holds(at, kept.name, d.checked)) {
            struct stat linked {};
            if (::fstatat(at, kept.name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0)
                removeByName(at, kept.name, linked, d.at.name, longest, false);
            anotherAtName();
        }
        // Both names again, right before the plain rename: the second name
        // is made while another program may act on both.
        if (!holds(at, d.at.name, d.checked))
            anotherAtName();
        checkPartName(own);
    } catch (const HostError&) {
        // The file kept from before has its own name still: the second one
        // goes.
        if (!kept.name.empty())
            removeByName(at, kept.name, d.checked, d.at.name, longest, false);
        throw;
    }
    if (::renameat(at, part, at, name) != 0) {
        const int failed = errno;
        if (!kept.name.empty())
            removeByName(at, kept.name, d.checked, d.at.name, longest, false);
        fail(reasonText(failed) + "; " + nothingWritten);
    }
    published = kept.name.empty() ? Published::irreversibly : Published::keptAside;
    aside = kept.name;
    if (holds(at, d.at.name, own))
        return Replaced::yes;
    // Another program put something at the name right after the rename, or
    // at the part name in the moment before it (which a plain rename leaves
    // open): the two cannot be told apart, and what stands there stays.
    fail("another program put " + whatStandsAt(at, d.at.name) + " at its name as it was published (or at the name of its part file "
        + shown(folder->path() + "/" + temporary) + " just before); that was left as it is, the file written is gone, and "
        + (aside.empty() ? "the file it replaced exists nowhere" : "the file it replaced is at " + shown(folder->path() + "/" + aside)));
}

// Where nothing was, the name is given only while nothing is there.
void PendingFile::create(const struct stat& own)
{
    const auto& d = destination;
    const int at = folderDescriptor();
    int error = 0;
    // A nameless file given a part name to replace a file that went away
    // meanwhile is published from that part name, as a named one is.
    const bool fromPartName = !temporary.empty();
    bool linked = false; // the part name still holds the file
    bool plain = false;  // renamed by a plain rename, after a check
    if (!fromPartName)
        error = linkName(fd, at, d.at.name);
    else if (::renameat2(at, temporary.c_str(), at, d.at.name.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (renameUnsupported(error)) {
            // A link never replaces a name either.
            error = ::linkat(at, temporary.c_str(), at, d.at.name.c_str(), 0) == 0 ? 0 : errno;
            linked = error == 0;
            plain = error != 0 && error != EEXIST;
            if (plain)
                error = renameWithoutReplacing(at, temporary, d.at.name, &own);
        }
    }
    if (error == ENOENT)
        checkPartName(own);
    if (error == EEXIST || error == ENOTEMPTY || error == EISDIR)
        fail("another program made " + whatStandsAt(at, d.at.name) + " at its name during the render; that was left as it is, and "
            + nothingWritten);
    if (error != 0)
        fail(reasonText(error) + "; " + nothingWritten);
    if (holds(at, d.at.name, own)) {
        published = Published::created;
        if (linked)
            removeByName(at, temporary, own, d.at.name, longest, false);
        return;
    }
    // Another file took the name in the moment between: over the nameless
    // file's new name, or at the part name before it was renamed or linked,
    // or at the name right after. A link tells the two last apart (the part
    // name holds what was linked); a rename does not: after a rename with
    // the flag the object is taken for one put at the part name and given
    // that name back, after a plain one (whose moment before is open
    // anyway) it is left where it stands.
    struct stat there {};
    std::string left;
    bool afterwards = false; // taken from the name once the file was published there
    if (fromPartName && ::fstatat(at, d.at.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (linked && !holds(at, temporary, there))
            afterwards = true;
        else if (linked)
            left = removeByName(at, d.at.name, there, d.at.name, longest, false);
        else if (plain)
            fail("another program put " + whatStandsAt(at, d.at.name) + " at its name as it was published (or at the name of its part file "
                + shown(folder->path() + "/" + temporary) + " just before); that was left as it is, and the file written is gone");
        else if (renameWithoutReplacing(at, d.at.name, temporary) != 0)
            left = d.at.name;
    }
    if (afterwards)
        fail("another program put " + whatStandsAt(at, d.at.name) + " at its name right after the file was published there; that was left "
            + "as it is, and the file written was taken back");
    const auto what = !fromPartName ? std::string("another program put a file at its name as it was given")
                               : "another program put " + whatStandsAt(at, left.empty() ? temporary : left) + " at the name of its part file "
            + shown(folder->path() + "/" + temporary) + " during the render";
    if (!left.empty())
        fail(what + ", and that file was published under its name " + shown(folder->path() + "/" + left) + " and stays there");
    fail(what + "; that was left as it is, and " + nothingWritten);
}

std::string PendingFile::unpublish()
{
    const auto& d = destination;
    const int at = folderDescriptor();
    const auto where = [&](const std::string& name) { return shown(folder->path() + "/" + name); };
    struct stat own {};
    ::fstat(fd, &own);
    std::string left;
    switch (published) {
    case Published::no:
        break;
    case Published::created:
        if (const auto stays = removeByName(at, d.at.name, own, d.at.name, longest, false); !stays.empty())
            left = "the new file could not be taken back from " + where(stays);
        break;
    case Published::swapped: {
        // What the swap displaced goes back to the name.
        struct stat displaced {};
        const bool known = ::fstatat(at, aside.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) == 0;
        if (::renameat2(at, aside.c_str(), at, d.at.name.c_str(), RENAME_EXCHANGE) != 0)
            left = "the swap could not be undone (" + reasonText(errno) + "): " + where(d.at.name) + " holds the new file and "
                + where(aside) + " the file it displaced";
        else if (!known || !holds(at, d.at.name, displaced))
            left = "another program moved the files while the swap was undone: " + where(d.at.name) + " holds " + whatStandsAt(at, d.at.name);
        break;
    }
    case Published::keptAside: {
        // Whatever took the new file's place goes back to the part name first.
        struct stat there {};
        if (::fstatat(at, d.at.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !sameObject(there, own)
            && renameWithoutReplacing(at, d.at.name, temporary) != 0) {
            left = "another program's file stands at " + where(d.at.name) + ", and the file it replaced is at " + where(aside);
            break;
        }
        if (::renameat(at, aside.c_str(), at, d.at.name.c_str()) != 0 || !holds(at, d.at.name, d.checked))
            left = d.role + " " + d.shown + " was replaced, and its old file is at " + where(aside);
        break;
    }
    case Published::irreversibly:
        left = d.role + " " + d.shown
            + " was replaced already, and its old file exists nowhere: this file system can neither swap two names nor keep a file under a "
              "second one";
        break;
    }
    if (left.empty())
        published = Published::no;
    return left;
}

void PendingFile::settle()
{
    if ((published == Published::swapped || published == Published::keptAside) && !aside.empty())
        removeByName(folderDescriptor(), aside, destination.checked, destination.at.name, longest, false);
    // Checked in place: no part file any more.
    if (marked && ::fremovexattr(fd, partMark) == 0)
        marked = false;
}

void PendingFile::publishTogether(std::initializer_list<PendingFile*> files)
{
    std::vector<PendingFile*> done, last;
    const auto undo = [&] {
        std::string left;
        for (auto f = done.rbegin(); f != done.rend(); ++f)
            if (const auto stays = (*f)->unpublish(); !stays.empty())
                left += (left.empty() ? "" : "; ") + stays;
        return left;
    };
    try {
        for (auto* file : files)
            (file->publish(false) ? done : last).push_back(file);
        for (auto* file : last) {
            file->publish(true);
            done.push_back(file);
        }
    } catch (const HostError& e) {
        const auto left = undo();
        if (left.empty())
            throw;
        std::string message = e.what();
        const bool endsSo = message.size() >= nothingWritten.size()
            && message.compare(message.size() - nothingWritten.size(), nothingWritten.size(), nothingWritten) == 0;
        throw HostError(endsSo ? message.substr(0, message.size() - nothingWritten.size()) + left : message + "; " + left);
    } catch (...) {
        undo();
        throw;
    }
    std::set<std::pair<dev_t, ino_t>> synced;
    for (auto* file : files) {
        file->settle();
        // Its folder's entries on disk, so that the file keeps its name after
        // a power cut. Best effort: the file itself is on disk already.
        if (synced.insert({file->folder->device(), file->folder->inode()}).second) {
            const int handle = ::openat(file->folderDescriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (handle >= 0) {
                ::fsync(handle);
                ::close(handle);
            }
        }
    }
}

} // namespace vantide::host
