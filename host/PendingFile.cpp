#include "host/PendingFile.h"

#include "host/PluginHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    return std::strerror(error);
}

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

PendingFile::PendingFile(const juce::File& target, std::string role_, bool createFolders) : targetFile(target), role(std::move(role_))
{
    refuseFolder(targetFile, role);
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
                const std::string reason = std::strerror(error);
                discard();
                throw HostError("cannot create the folder " + pathOf(f) + ": " + reason);
            }
            createdFolders.push_back(f);
        }
    }
    // A name no other file has, made here and nowhere else (a file left by
    // an earlier run that was killed keeps its name).
    const auto base = "." + targetFile.getFileName() + ".part";
    for (int n = 1;; ++n) {
        temporary = folder.getChildFile(n == 1 ? base : base + juce::String(n));
        fd = ::open(temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return;
        const int error = errno;
        if (error != EEXIST || n == 1000) {
            temporary = juce::File();
            discard();
            fail(reasonFor(error, folder));
        }
    }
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

void PendingFile::fail(const std::string& reason) const
{
    throw HostError("cannot write " + role + " " + pathOf(targetFile) + ": " + reason);
}

void PendingFile::refuseFolder(const juce::File& target, const std::string& role)
{
    if (isFolder(target))
        throw HostError(role + " " + pathOf(target) + " is a folder; name a file");
}

void PendingFile::write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(written < 0 ? std::strerror(errno) : "the disk took nothing more");
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void PendingFile::finish()
{
    const int handle = fd;
    fd = -1;
    if (::fsync(handle) != 0) {
        const int error = errno;
        ::close(handle);
        fail(std::strerror(error));
    }
    if (::close(handle) != 0)
        fail(std::strerror(errno));
}

// Swapping the finished file with the one at the target's name keeps the old
// one under the temporary name until every file of the group is in place;
// where the file system cannot swap, a plain rename replaces it for good.
void PendingFile::publish()
{
    refuseFolder(targetFile, role);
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
    fail(std::strerror(errno));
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
