#include "host/PendingFile.h"

#include "host/PluginHost.h"

#include <dirent.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

namespace vantide::host {

namespace {

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The hidden name of a target's temporary, the `n`th tried: the target's name
// with a dot before and ".part" after, its name cut short where the whole
// would not fit in `longest` bytes (the file system's limit for a name).
std::string temporaryName(const std::string& target, int n, long longest)
{
    const std::string suffix = ".part" + (n == 1 ? std::string() : std::to_string(n));
    const auto room = static_cast<std::size_t>(std::max(1L, longest - 1 - static_cast<long>(suffix.size())));
    return "." + cutBetweenCharacters(target, room) + suffix;
}

// The mark of a part file this program is writing (an extended attribute):
// with the lock it holds on it while it runs, what tells a later run a part
// file that a killed run left.
constexpr const char* partMark = "user.vantide-render.part";

// Whether this process may replace another user's file in a sticky folder.
bool mayReplaceOthersFiles()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The inode flags (chattr) of the file open as `fd`, 0 where the file system
// keeps none.
int inodeFlags(int fd)
{
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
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

} // namespace

PendingFile::PendingFile(Destination target, std::vector<FileIdentity> keep_)
    : destination(std::move(target)), keep(std::move(keep_)), folder(destination.at.folder)
{
    try {
        makeFolders();
        checkWritable();
        const long limit = ::fpathconf(folderDescriptor(), _PC_NAME_MAX);
        const long longest = limit > 0 ? limit : NAME_MAX;
        makeTemporary(longest);
        sweep(longest);
    } catch (...) {
        discard();
        throw;
    }
}

void PendingFile::checkWritable() const
{
    const auto& d = destination;
    const auto folderPath = [&] { return shown(folder->path()); };
    const int opened = ::openat(folderDescriptor(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (opened >= 0) {
        const int flags = inodeFlags(opened);
        ::close(opened);
        if ((flags & FS_IMMUTABLE_FL) != 0)
            d.fail("its folder " + folderPath() + " is immutable (chattr +i), so nothing can be made in it");
        if ((flags & FS_APPEND_FL) != 0)
            d.fail("its folder " + folderPath() + " is append-only (chattr +a), so no file in it can be replaced or renamed");
    }
    if (!d.exists)
        return;
    const int file = ::openat(folderDescriptor(), d.at.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (file >= 0) {
        const int flags = inodeFlags(file);
        ::close(file);
        if ((flags & FS_IMMUTABLE_FL) != 0)
            d.fail("it is immutable (chattr +i), so nothing can replace it");
        if ((flags & FS_APPEND_FL) != 0)
            d.fail("it is append-only (chattr +a), so nothing can replace it");
    }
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
            createdFolders.push_back({folder, name});
        folder = std::move(next);
    }
}

void PendingFile::makeTemporary(long longest)
{
    // A name no other file has, made here and nowhere else (a file left by
    // an earlier run that was killed keeps its name until the sweep below),
    // with the mode of the file it replaces: a file only its owner may read
    // is never readable by others, while written or after.
    const auto& d = destination;
    const mode_t mode = d.exists ? (d.checked.st_mode & 0777) : 0666;
    const auto claim = [&] {
        if (d.exists)
            ::fchmod(fd, mode); // the umask takes nothing from the mode kept
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // Unlocked, it is never marked: no other run could tell it is being
        // written.
        marked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::fsetxattr(fd, partMark, "1", 1, 0) == 0;
    };

    // Nameless first, so that it is locked and marked before any other run
    // can see it.
    fd = ::openat(folderDescriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
        claim();
        for (attempt = 1; attempt <= 1000; ++attempt) {
            const auto name = temporaryName(d.at.name, attempt, longest);
            const int error = linkName(fd, folderDescriptor(), name);
            if (error == 0) {
                temporary = name;
                return;
            }
            if (error != EEXIST)
                break;
        }
        ::close(fd);
        fd = -1;
        marked = false;
    }
    // Where the file system makes no nameless files, or cannot name one.
    for (attempt = 1;; ++attempt) {
        const auto name = temporaryName(d.at.name, attempt, longest);
        fd = ::openat(folderDescriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporary = name;
            claim();
            return;
        }
        const int error = errno;
        if (error != EEXIST || attempt == 1000)
            fail(error == ENOENT ? "the folder " + shown(folder->path()) + " does not exist" : reasonText(error));
    }
}

void PendingFile::sweep(long longest)
{
    const int listing = ::openat(folderDescriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    const auto& target = destination.at.name;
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
        const int handle = ::openat(folderDescriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (handle < 0)
            continue;
        struct stat info {};
        // This user's file, and none the run reads.
        const bool candidate = ::fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && std::find(keep.begin(), keep.end(), identify(info)) == keep.end();
        // The mark first: a writer locks its file before it marks it, so a
        // marked file that this run can lock is no running render's.
        struct flock lock {};
        lock.l_whence = SEEK_SET;
        if (candidate && ::fgetxattr(handle, partMark, nullptr, 0) >= 0) {
            lock.l_type = F_RDLCK;
            struct stat there {};
            if (::fcntl(handle, F_OFD_SETLK, &lock) == 0 && ::fstatat(folderDescriptor(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
                && sameObject(there, info))
                ::unlinkat(folderDescriptor(), name.c_str(), 0);
        } else if (candidate && !marked) {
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
    if (!temporary.empty()) {
        // Only the file made here, whatever took its name since.
        struct stat there {};
        if (known && ::fstatat(folderDescriptor(), temporary.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameObject(there, own))
            ::unlinkat(folderDescriptor(), temporary.c_str(), 0);
        temporary.clear();
    }
    // Only the folders made here, and only while empty.
    for (auto f = createdFolders.rbegin(); f != createdFolders.rend(); ++f)
        ::unlinkat(f->in->descriptor(), f->name.c_str(), AT_REMOVEDIR);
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
    // A published file is no part file: its mark goes first.
    if (marked)
        ::fremovexattr(fd, partMark);
    if (::fsync(fd) != 0)
        fail(reasonText(errno));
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

// Swapping the finished file with the one at the target's name keeps the old
// one under the temporary name until every file of the group is in place, and
// shows what was replaced: when it is not the file checked, the swap is
// undone. Where nothing was, the name is given only while nothing is there.
// Where the file system can do neither, a plain rename follows a last check.
void PendingFile::publish()
{
    const auto& d = destination;
    if (const auto why = movedSince(d, *folder); !why.empty())
        fail(why + "; nothing was written");
    const int at = folderDescriptor();
    const char* name = d.at.name.c_str();
    const char* part = temporary.c_str();
    const auto taken = [&] {
        fail("another program made " + whatStandsAt(at, d.at.name)
            + " at its name during the render; that was left as it is, and nothing was written");
    };
    struct stat there {};
    if (d.exists) {
        if (::renameat2(at, part, at, name, RENAME_EXCHANGE) == 0) {
            if (::fstatat(at, part, &there, AT_SYMLINK_NOFOLLOW) == 0 && sameObject(there, d.checked)) {
                published = Published::replacing;
                return;
            }
            ::renameat2(at, part, at, name, RENAME_EXCHANGE);
            fail("another file took its name during the render; that file was left as it is, and nothing was written");
        }
        const int error = errno;
        if (error == ENOENT && ::fstatat(at, part, &there, AT_SYMLINK_NOFOLLOW) != 0)
            fail("its part file " + shown(folder->path() + "/" + temporary) + " was removed during the render; nothing was written");
        if (renameUnsupported(error)) {
            if (::fstatat(at, name, &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameObject(there, d.checked))
                fail("another file took its name during the render; that file was left as it is, and nothing was written");
            if (::renameat(at, part, at, name) != 0)
                fail(reasonText(errno));
            published = Published::irreversibly;
            return;
        }
        if (error != ENOENT)
            fail(reasonText(error));
        // The file checked is gone: the name is given as a new one.
    }
    if (::renameat2(at, part, at, name, RENAME_NOREPLACE) == 0) {
        published = Published::created;
        return;
    }
    int error = errno;
    if (renameUnsupported(error)) {
        // A link, which never replaces a name either.
        if (::linkat(at, part, at, name, 0) == 0) {
            ::unlinkat(at, part, 0);
            published = Published::created;
            return;
        }
        error = errno;
        if (error != EEXIST && ::fstatat(at, name, &there, AT_SYMLINK_NOFOLLOW) != 0 && ::renameat(at, part, at, name) == 0) {
            published = Published::created;
            return;
        }
    }
    if (error == EEXIST || error == ENOTEMPTY || error == EISDIR)
        taken();
    fail(reasonText(error));
}

void PendingFile::unpublish()
{
    const int at = folderDescriptor();
    const char* name = destination.at.name.c_str();
    const char* part = temporary.c_str();
    if (published == Published::replacing)
        ::renameat2(at, name, at, part, RENAME_EXCHANGE);
    else if (published == Published::created) {
        struct stat there {}, own {};
        if (::fstatat(at, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &own) == 0 && sameObject(there, own)
            && ::renameat2(at, name, at, part, RENAME_NOREPLACE) != 0 && renameUnsupported(errno))
            ::renameat(at, name, at, part);
    }
    if (published != Published::irreversibly)
        published = Published::no;
}

void PendingFile::publishTogether(std::initializer_list<PendingFile*> files)
{
    std::vector<PendingFile*> done;
    try {
        for (auto* file : files) {
            file->publish();
            done.push_back(file);
        }
    } catch (...) {
        for (auto f = done.rbegin(); f != done.rend(); ++f)
            (*f)->unpublish();
        throw;
    }
    std::set<std::pair<dev_t, ino_t>> synced;
    for (auto* file : files) {
        const int at = file->folderDescriptor();
        // What the temporary name holds now is the file replaced.
        struct stat there {};
        if (file->published == Published::replacing && ::fstatat(at, file->temporary.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
            && sameObject(there, file->destination.checked))
            ::unlinkat(at, file->temporary.c_str(), 0);
        // Its folder's entries on disk, so that the file keeps its name after
        // a power cut. Best effort: the file itself is on disk already.
        if (synced.insert({file->folder->device(), file->folder->inode()}).second) {
            const int handle = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (handle >= 0) {
                ::fsync(handle);
                ::close(handle);
            }
        }
    }
}

} // namespace vantide::host
