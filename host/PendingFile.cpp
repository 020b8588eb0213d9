#include "host/PendingFile.h"

#include "host/NamedFiles.h"
#include "host/PluginHost.h"

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>

namespace vantide::host {

namespace {

std::string pathOf(const juce::File& file) { return file.getFullPathName().toStdString(); }

bool isFolder(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What went wrong with the last call, for the user: a missing folder named,
// otherwise the system's words.
std::string reasonFor(int error, const juce::File& folder)
{
    if (error == ENOENT)
        return "the folder " + pathOf(folder) + " does not exist";
    return PendingFile::reason(error);
}

// The hidden name of a target's temporary, the `n`th tried: the target's name
// with a dot before and ".part" after, its name cut short where the whole
// would not fit in `longest` bytes (the file system's limit for a name).
juce::String temporaryName(const juce::String& target, int n, long longest)
{
    const std::string suffix = ".part" + (n == 1 ? std::string() : std::to_string(n));
    std::string name = target.toStdString();
    const auto room = static_cast<std::size_t>(std::max(1L, longest - 1 - static_cast<long>(suffix.size())));
    if (name.size() > room) {
        // Cut between two characters, never inside one.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return juce::String::fromUTF8(("." + name + suffix).c_str());
}

// The mark of a part file this program is writing (an extended attribute):
// with the lock it holds on it while it runs, what tells a later run a part
// file that a killed run left.
constexpr const char* partMark = "user.vantide-render.part";

// Puts a folder's entries on disk, so that a renamed file keeps its new name
// after a power cut. Best effort: the files themselves are on disk already.
void syncFolder(const juce::File& folder)
{
    const int handle = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        ::fsync(handle);
        ::close(handle);
    }
}

} // namespace

PendingFile::PendingFile(const juce::File& target, std::string role_, bool createFolders)
    : namedFile(target), targetFile(checkTarget(target, role_)), role(std::move(role_))
{
    const auto folder = targetFile.getParentDirectory();
    if (createFolders) {
        std::vector<juce::File> missing;
        for (auto f = folder; !f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
            missing.insert(missing.begin(), f);
        for (const auto& f : missing) {
            if (::mkdir(f.getFullPathName().toRawUTF8(), 0777) != 0) {
                const int error = errno;
                if (error == EEXIST && isFolder(f))
                    continue;
                const std::string why = reason(error);
                discard();
                throw HostError("cannot create the folder " + pathOf(f) + ": " + why);
            }
            createdFolders.push_back(f);
        }
    }
    // A name no other file has, made here and nowhere else (a file left by
    // an earlier run that was killed keeps its name until the sweep below),
    // with the mode of the file it replaces: a file only its owner may read
    // is never readable by others, while written or after.
    const long longest = ::pathconf(folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    struct stat replaced {};
    const bool replacing = ::stat(targetFile.getFullPathName().toRawUTF8(), &replaced) == 0;
    const mode_t mode = replacing ? (replaced.st_mode & 0777) : 0666;
    for (int n = 1;; ++n) {
        temporary = folder.getChildFile(temporaryName(targetFile.getFileName(), n, longest > 0 ? longest : NAME_MAX));
        fd = ::open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            break;
        const int error = errno;
        if (error != EEXIST || n == 1000) {
            temporary = juce::File();
            discard();
            fail(reasonFor(error, folder));
        }
    }
    if (replacing)
        ::fchmod(fd, mode); // the umask takes nothing from the mode kept
    claim();
    sweep(longest > 0 ? longest : NAME_MAX);
}

void PendingFile::claim()
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0)
        return; // unlocked, so never marked: no other run could tell it is being written
    marked = ::fsetxattr(fd, partMark, "1", 1, 0) == 0;
}

void PendingFile::sweep(long longest)
{
    const auto folder = temporary.getParentDirectory();
    DIR* entries = ::opendir(folder.getFullPathName().toRawUTF8());
    if (entries == nullptr)
        return;
    const auto own = temporary.getFileName().toStdString();
    const auto target = targetFile.getFileName();
    while (const auto* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        // One of this target's names for a part file: ".NAME.part" or
        // ".NAME.partN" (NAME cut to fit), as made above.
        const auto part = name.rfind(".part");
        if (name == own || name.empty() || name[0] != '.' || part == std::string::npos)
            continue;
        const auto digits = name.substr(part + 5);
        if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int n = digits.empty() ? 1 : std::stoi(digits);
        if (temporaryName(target, n, longest).toStdString() != name)
            continue;
        const int handle = ::openat(::dirfd(entries), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (handle < 0)
            continue;
        struct stat info {};
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // This user's file, which no process is writing.
        const bool idle = ::fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && ::fcntl(handle, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
        const bool ours = idle && ::fgetxattr(handle, partMark, nullptr, 0) >= 0;
        ::close(handle);
        if (ours)
            ::unlinkat(::dirfd(entries), name.c_str(), 0);
        else if (idle && !marked)
            unclaimed.push_back(folder.getChildFile(juce::String::fromUTF8(name.c_str())));
    }
    ::closedir(entries);
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (published != Published::no)
        return;
    if (temporary != juce::File()) {
        ::unlink(temporary.getFullPathName().toRawUTF8());
        temporary = juce::File();
    }
    // Only the folders made here, and only while empty.
    for (auto f = createdFolders.rbegin(); f != createdFolders.rend(); ++f)
        ::rmdir(f->getFullPathName().toRawUTF8());
    createdFolders.clear();
}

void PendingFile::fail(const std::string& why) const { throw HostError("cannot write " + role + " " + pathOf(namedFile) + ": " + why); }

std::string PendingFile::reason(int error)
{
    if (error == ENOSPC)
        return "the disk is full";
    return std::strerror(error);
}

juce::File PendingFile::checkTarget(const juce::File& target, const std::string& role)
{
    const auto path = pathOf(target);
    const auto refuse = [&](const std::string& what) { throw HostError(role + " " + path + " is " + what + "; name a file"); };
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return target; // nothing there (or a folder on the way is missing, which making the file tells)
    juce::File file = target;
    if (S_ISLNK(info.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            const int error = errno;
            char to[4096];
            const auto length = ::readlink(path.c_str(), to, sizeof to - 1);
            const std::string end = length > 0 ? std::string(to, static_cast<std::size_t>(length)) : std::string("?");
            if (error == ENOENT)
                refuse("a link to " + end + ", which does not exist");
            throw HostError("cannot write " + role + " " + path + ": the link to " + end + " cannot be followed (" + reason(error) + ")");
        }
        file = juce::File(juce::String::fromUTF8(resolved));
        std::free(resolved);
        if (::stat(pathOf(file).c_str(), &info) != 0)
            return file;
    }
    if (const auto what = whatIsNotAFile(info.st_mode); !what.empty())
        refuse(what);
    return file;
}

void PendingFile::write(const void* data, std::size_t size) { writeAt(-1, data, size); }

void PendingFile::writeAt(std::int64_t offset, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(written < 0 ? reason(errno) : "the disk took nothing more");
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
        fail(reason(errno));
}

// Swapping the finished file with the one at the target's name keeps the old
// one under the temporary name until every file of the group is in place;
// where the file system cannot swap, a plain rename replaces it for good.
void PendingFile::publish()
{
    // What stands at the name now: a link or anything but a file put there
    // while the render ran is refused as it would have been at the start.
    if (checkTarget(targetFile, role) != targetFile)
        fail("it became a link while the render ran");
    const auto from = temporary.getFullPathName();
    const auto to = targetFile.getFullPathName();
    if (::renameat2(AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_EXCHANGE) == 0) {
        published = Published::replacing;
        return;
    }
    if (errno == ENOENT && ::renameat2(AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0) {
        published = Published::created;
        return;
    }
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        struct stat info {};
        const bool existed = ::lstat(to.toRawUTF8(), &info) == 0;
        if (::rename(from.toRawUTF8(), to.toRawUTF8()) == 0) {
            published = existed ? Published::irreversibly : Published::created;
            return;
        }
    }
    fail(reason(errno));
}

void PendingFile::unpublish()
{
    const auto from = temporary.getFullPathName();
    const auto to = targetFile.getFullPathName();
    if (published == Published::replacing)
        ::renameat2(AT_FDCWD, to.toRawUTF8(), AT_FDCWD, from.toRawUTF8(), RENAME_EXCHANGE);
    else if (published == Published::created)
        ::rename(to.toRawUTF8(), from.toRawUTF8());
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
    std::set<juce::String> folders;
    for (auto* file : files) {
        // What the temporary name holds now is the file replaced.
        if (file->published == Published::replacing)
            ::unlink(file->temporary.getFullPathName().toRawUTF8());
        folders.insert(file->targetFile.getParentDirectory().getFullPathName());
    }
    for (const auto& folder : folders)
        syncFolder(juce::File(folder));
}

} // namespace vantide::host
