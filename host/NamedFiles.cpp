#include "host/NamedFiles.h"

#include "host/PluginHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vantide::host {

namespace {

std::string currentFolder()
{
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            throw HostError(std::string("cannot tell the current folder: ") + std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string join(const std::string& folder, const std::string& name) { return folder == "/" ? "/" + name : folder + "/" + name; }

juce::File fileAt(const std::string& path) { return juce::File(juce::String::fromUTF8(path.c_str())); }

// The system's own path to the folder `path` leads to; errno when none.
std::pair<std::string, int> resolvedFolder(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return {{}, errno};
    std::string resolved = real;
    std::free(real);
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0)
        return {{}, errno};
    if (!S_ISDIR(info.st_mode))
        return {{}, ENOTDIR};
    return {resolved, 0};
}

} // namespace

std::string spelt(const std::string& given) { return !given.empty() && given[0] == '/' ? given : join(currentFolder(), given); }

std::string namesAFolder(const std::string& given)
{
    if (!given.empty() && given.back() == '/')
        return "ends with a slash, which names a folder";
    const auto name = given.substr(given.rfind('/') + 1);
    if (name == "." || name == "..")
        return "names a folder";
    return {};
}

Located locate(const std::string& given, bool foldersToMake)
{
    const auto path = spelt(given);
    const auto slash = path.rfind('/');
    const auto name = path.substr(slash + 1);
    const auto folder = path.substr(0, std::max<std::size_t>(slash, 1));
    auto [base, error] = resolvedFolder(folder);
    if (error == 0)
        return {fileAt(join(base, name)), 0, path};
    // A name too long for the file system names no folder there either.
    const auto missingFolder = [](int why) { return why == ENOENT || why == ENAMETOOLONG; };
    if (!missingFolder(error))
        return {{}, error, path};

    // The deepest folder on the way that exists, resolved; from the first
    // one missing on, the folders as named. Where they are to be made, a
    // ".." among them leads back out of the one made before it, as it will
    // once that is made; otherwise it leads nowhere.
    std::vector<std::string> parts;
    for (std::size_t from = 1; from <= folder.size();) {
        const auto to = std::min(folder.find('/', from), folder.size());
        if (to > from)
            parts.push_back(folder.substr(from, to - from));
        from = to + 1;
    }
    std::string prefix = "/", resolved = "/";
    std::size_t missing = 0;
    for (; missing < parts.size(); ++missing) {
        prefix = join(prefix, parts[missing]);
        const auto [real, why] = resolvedFolder(prefix);
        if (missingFolder(why))
            break;
        if (why != 0)
            return {{}, why, path};
        resolved = real;
    }
    for (std::size_t i = missing; i < parts.size(); ++i) {
        if (!foldersToMake && (parts[i] == "." || parts[i] == ".."))
            return {{}, ENOENT, path};
        if (parts[i] == ".")
            continue;
        if (parts[i] == "..")
            resolved = resolved.substr(0, std::max<std::size_t>(resolved.rfind('/'), 1));
        else
            resolved = join(resolved, parts[i]);
    }
    return {fileAt(join(resolved, name)), 0, path};
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    if (exists != other.exists)
        return false;
    return exists ? device == other.device && inode == other.inode : path == other.path;
}

FileIdentity identify(const juce::File& file)
{
    FileIdentity identity;
    identity.path = file.getFullPathName().toStdString();
    struct stat info {};
    if (::stat(identity.path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    return identity;
}

std::string whatIsNotAFile(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe (fifo), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device, not a file";
    if (S_ISSOCK(mode))
        return "a socket, not a file";
    return "not a regular file";
}

OpenedFile openToRead(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    OpenedFile opened;
    // What stands there is known before the open: opening a socket fails
    // with a reason that names no socket.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        opened.error = errno;
        return opened;
    }
    opened.notAFile = whatIsNotAFile(info.st_mode);
    if (!opened.notAFile.empty())
        return opened;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    // Whatever took the name since is judged by what was opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        opened.notAFile = whatIsNotAFile(info.st_mode);
        ::close(fd);
        return opened;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    opened.descriptor = fd;
    opened.size = info.st_size;
    return opened;
}

void checkNameLengths(const juce::File& file, const std::string& role)
{
    // The names still to be made, the file's own last; the folder that holds
    // the first of them decides how long a name may be.
    std::vector<juce::String> names{file.getFileName()};
    auto folder = file.getParentDirectory();
    struct stat info {};
    while (::lstat(folder.getFullPathName().toRawUTF8(), &info) != 0 && folder != folder.getParentDirectory()) {
        names.insert(names.begin(), folder.getFileName());
        folder = folder.getParentDirectory();
    }
    const long longest = [&] {
        const long limit = ::pathconf(folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
        return limit > 0 ? limit : static_cast<long>(NAME_MAX);
    }();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto bytes = static_cast<long>(names[i].getNumBytesAsUTF8());
        if (bytes > longest)
            throw HostError("cannot write " + role + " " + file.getFullPathName().toStdString() + ": "
                + (i + 1 == names.size() ? "its name" : "the name of a folder on the way") + " is " + std::to_string(bytes)
                + " bytes long, and the file system takes names of at most " + std::to_string(longest) + " bytes");
    }
}

std::string sizeText(std::int64_t bytes)
{
    char text[32];
    const auto size = static_cast<double>(bytes);
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    else if (bytes < (1 << 20))
        std::snprintf(text, sizeof text, "%.1f kB", size / 1024.0);
    else if (bytes < (1 << 30))
        std::snprintf(text, sizeof text, "%.1f MB", size / (1 << 20));
    else
        std::snprintf(text, sizeof text, "%.2f GB", size / (1 << 30));
    return text;
}

} // namespace vantide::host
