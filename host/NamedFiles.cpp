#include "host/NamedFiles.h"

#include "host/PluginHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <utility>

namespace vantide::host {

namespace {

// The length of the UTF-8 sequence at `at` in `text`, or 0 where none starts.
std::size_t sequenceAt(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned first = byte(at);
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xbf; // the range of the second byte
    if (first >= 0xc2 && first <= 0xdf)
        length = 2;
    else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        low = first == 0xe0 ? 0xa0 : 0x80; // no overlong form
        high = first == 0xed ? 0x9f : 0xbf; // no surrogate
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        low = first == 0xf0 ? 0x90 : 0x80;
        high = first == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
    } else
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    return length;
}

std::string join(const std::string& folder, const std::string& name) { return folder == "/" ? "/" + name : folder + "/" + name; }

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path of the folder open as `fd`, found by walking up through its
// parents: for folders deeper than the system's paths reach.
std::string pathByWalkingUp(int fd)
{
    std::string path;
    int current = ::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (current >= 0) {
        struct stat here {}, up {};
        const int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0 || ::fstat(current, &here) != 0 || ::fstat(parent, &up) != 0 || sameObject(here, up)) {
            if (parent >= 0)
                ::close(parent);
            break;
        }
        std::string found;
        if (DIR* entries = ::fdopendir(::dup(parent))) {
            while (const auto* entry = ::readdir(entries)) {
                const std::string name = entry->d_name;
                struct stat info {};
                if (name != "." && name != ".." && ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                    && sameObject(info, here)) {
                    found = name;
                    break;
                }
            }
            ::closedir(entries);
        }
        ::close(current);
        current = parent;
        if (found.empty()) {
            path = "(unreachable)" + path;
            break;
        }
        path = "/" + found + path;
    }
    if (current >= 0)
        ::close(current);
    return path.empty() ? "/" : path;
}

} // namespace

std::string shown(const std::string& name)
{
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (std::size_t at = 0; at < name.size();) {
        const auto c = static_cast<unsigned char>(name[at]);
        const auto length = sequenceAt(name, at);
        // C1 controls (U+0080 to U+009F) and the line and paragraph
        // separators (U+2028, U+2029) are escaped as the bytes they are.
        const bool control = length == 2 && c == 0xc2 && static_cast<unsigned char>(name[at + 1]) < 0xa0;
        const bool separator = length == 3 && name.compare(at, 2, "\xe2\x80") == 0
            && (name[at + 2] == '\xa8' || name[at + 2] == '\xa9');
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (length == 1 && c >= 0x20 && c != 0x7f) {
            text += name[at];
        } else if (length > 1 && !control && !separator) {
            text.append(name, at, length);
            at += length;
            continue;
        } else {
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
                const auto b = static_cast<unsigned char>(name[at + i]);
                text += {'\\', 'x', digits[b >> 4], digits[b & 15]};
            }
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        ++at;
    }
    return text;
}

std::string shown(const Name& name) { return shown(name.bytes()); }

bool isUtf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto length = sequenceAt(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string cutBetweenCharacters(const std::string& text, std::size_t bytes)
{
    std::size_t cut = 0;
    while (cut < text.size()) {
        const auto length = std::max<std::size_t>(sequenceAt(text, cut), 1);
        if (cut + length > bytes)
            break;
        cut += length;
    }
    return text.substr(0, cut);
}

Folder::Folder(int descriptor) : fd(descriptor) { ::fstat(fd, &info); }

Folder::~Folder() { ::close(fd); }

std::shared_ptr<const Folder> Folder::open(int from, const std::string& name, int& error)
{
    const int fd = ::openat(from, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::shared_ptr<const Folder>(new Folder(fd));
}

std::string Folder::path() const
{
    // What the system says, while it fits its paths; otherwise found by
    // walking up.
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const auto length = ::readlink(link, target, sizeof target);
    if (length > 0 && length < static_cast<ssize_t>(sizeof target) && target[0] == '/') {
        const std::string path(target, static_cast<std::size_t>(length));
        struct stat there {};
        if (::stat(path.c_str(), &there) == 0 && sameObject(there, info))
            return path;
    }
    return pathByWalkingUp(fd);
}

std::string Located::shownPath() const
{
    std::string path = folder ? folder->path() : std::string("?");
    for (const auto& f : toMake)
        path = join(path, f);
    return shown(join(path, name));
}

std::string spelt(const std::string& given)
{
    if (!given.empty() && given[0] == '/')
        return shown(given);
    int error = 0;
    const auto current = Folder::open(AT_FDCWD, ".", error);
    return shown(join(current ? current->path() : std::string("."), given));
}

std::string namesAFolder(const std::string& given)
{
    if (!given.empty() && given.back() == '/')
        return "ends with a slash, which names a folder";
    const auto name = given.substr(given.rfind('/') + 1);
    if (name == "." || name == "..")
        return "names a folder";
    return {};
}

Located locate(const std::string& given, bool foldersToMake, int from)
{
    Located located;
    located.spelt = spelt(given);
    const auto slash = given.rfind('/');
    located.name = given.substr(slash == std::string::npos ? 0 : slash + 1);
    const bool absolute = !given.empty() && given[0] == '/';
    located.folder = Folder::open(absolute ? AT_FDCWD : from, absolute ? "/" : ".", located.error);
    if (!located.folder)
        return located;
    if (slash == std::string::npos)
        return located;

    // Folder by folder, as the system follows them, while they exist; from
    // the first missing one on, as named. A name too long for the file
    // system names no folder there either.
    const auto missing = [](int why) { return why == ENOENT || why == ENAMETOOLONG; };
    for (std::size_t at = 0; at < slash;) {
        const auto end = std::min(given.find('/', at), slash);
        const auto part = given.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        if (!located.toMake.empty()) {
            // Past a folder to be made: "." stays in it, ".." leads back out
            // (once it is made).
            if (!foldersToMake && part == "..") {
                located.error = ENOENT;
                return located;
            }
            if (part == "..")
                located.toMake.pop_back();
            else if (part != ".")
                located.toMake.push_back(part);
            continue;
        }
        int error = 0;
        auto next = Folder::open(located.folder->descriptor(), part, error);
        if (next) {
            located.folder = std::move(next);
        } else if (missing(error) && part != "." && part != "..") {
            located.toMake.push_back(part);
        } else {
            located.error = error;
            return located;
        }
    }
    return located;
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && (exists || names == other.names);
}

FileIdentity identify(const struct stat& file)
{
    FileIdentity identity;
    identity.exists = true;
    identity.device = file.st_dev;
    identity.inode = file.st_ino;
    identity.links = file.st_nlink;
    return identity;
}

FileIdentity identify(const Located& located, const struct stat& file)
{
    auto identity = identify(file);
    identity.folder = located.folder;
    identity.names = located.toMake;
    identity.names.push_back(located.name);
    return identity;
}

FileIdentity identify(const Located& located)
{
    struct stat info {};
    if (located.toMake.empty() && ::fstatat(located.folder->descriptor(), located.name.c_str(), &info, 0) == 0)
        return identify(located, info);
    FileIdentity identity;
    identity.device = located.folder->device();
    identity.inode = located.folder->inode();
    identity.folder = located.folder;
    identity.names = located.toMake;
    identity.names.push_back(located.name);
    return identity;
}

namespace {

// A folder of the run's own, made under a fresh name in another folder to
// learn how that folder's file system takes names, from files made in it;
// removed, with everything made in it, when dropped. One thread uses it.
class NameProbe {
public:
    // A probe in `folder`, or nullptr where nothing can be made there.
    static std::unique_ptr<NameProbe> in(std::shared_ptr<const Folder> folder)
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = ".vantide-render-probe-";
            for (int i = 0; i < 12; ++i)
                name += static_cast<char>('a' + random() % 26);
            if (::mkdirat(folder->descriptor(), name.c_str(), 0700) == 0) {
                const int fd = ::openat(folder->descriptor(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    ::unlinkat(folder->descriptor(), name.c_str(), AT_REMOVEDIR);
                    return nullptr;
                }
                return std::unique_ptr<NameProbe>(new NameProbe(std::move(folder), name, fd));
            }
            if (errno != EEXIST)
                return nullptr;
        }
        return nullptr;
    }
    ~NameProbe()
    {
        ::close(fd);
        ::unlinkat(parent->descriptor(), name.c_str(), AT_REMOVEDIR);
    }
    NameProbe(const NameProbe&) = delete;
    NameProbe& operator=(const NameProbe&) = delete;

    // Whether one file shows another inode number under another name: a
    // file of the probe's reached under a second spelling, or linked.
    bool numbersEachName()
    {
        if (!made("n"))
            return false;
        struct stat first {}, second {};
        bool apart = false;
        if (::fstatat(fd, "n", &first, AT_SYMLINK_NOFOLLOW) == 0) {
            if (::fstatat(fd, "N", &second, AT_SYMLINK_NOFOLLOW) == 0)
                apart = !sameObject(first, second);
            else if (::linkat(fd, "n", fd, "m", 0) == 0) {
                apart = ::fstatat(fd, "m", &second, AT_SYMLINK_NOFOLLOW) == 0 && !sameObject(first, second);
                ::unlinkat(fd, "m", 0);
            }
            // Where a file can have no second name, it shows no second number.
        }
        ::unlinkat(fd, "n", 0);
        return apart;
    }

    // Whether the file system takes `other` for the name `name`: a file made
    // as `name` is reached by `other`. Where no file can be made under
    // `name`, by their bytes.
    bool oneName(const std::string& name, const std::string& other)
    {
        if (name == other || !made(name))
            return name == other;
        struct stat info {};
        const bool reached = ::fstatat(fd, other.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        ::unlinkat(fd, name.c_str(), 0);
        return reached;
    }

    // Whether `folder` is the one the probe is in, by two names or one: the
    // probe is found in it.
    bool isIn(const Folder& folder) const
    {
        struct stat info {};
        return ::fstatat(folder.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }

private:
    NameProbe(std::shared_ptr<const Folder> in, std::string name_, int descriptor)
        : parent(std::move(in)), name(std::move(name_)), fd(descriptor)
    {
    }
    // Makes the empty file `file` in the probe.
    bool made(const std::string& file) const
    {
        const int made = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made < 0)
            return false;
        ::close(made);
        return true;
    }

    std::shared_ptr<const Folder> parent;
    std::string name; // in `parent`
    int fd;
};

} // namespace

Relation relate(const FileIdentity& first, const FileIdentity& second)
{
    if (first.exists && second.exists && first.device == second.device && first.inode == second.inode)
        return Relation::same;
    if (first.device != second.device || !first.folder || !second.folder)
        return first == second ? Relation::same : Relation::apart;
    const auto probe = NameProbe::in(second.folder);
    if (!probe)
        return first == second ? Relation::same : Relation::apart;
    const bool eachName = probe->numbersEachName();
    if (first.exists && second.exists && !eachName)
        return Relation::apart;
    // One folder, by one number or by two names of it: the names from it on
    // as the file system takes them.
    const bool oneFolder = (first.folder->device() == second.folder->device() && first.folder->inode() == second.folder->inode())
        || (eachName && probe->isIn(*first.folder));
    if (oneFolder) {
        const auto common = std::min(first.names.size(), second.names.size());
        std::size_t matched = 0;
        while (matched < common && probe->oneName(first.names[matched], second.names[matched]))
            ++matched;
        if (matched == common)
            return first.names.size() == second.names.size() ? Relation::same
                : first.names.size() < second.names.size()    ? Relation::firstOnTheWay
                                                              : Relation::secondOnTheWay;
    }
    if (eachName && first.exists && second.exists && (first.links > 1 || second.links > 1))
        return Relation::undecided;
    return Relation::apart;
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

OpenedFile::OpenedFile(OpenedFile&& other) noexcept { *this = std::move(other); }

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        error = other.error;
        notAFile = std::move(other.notAFile);
        size = other.size;
        identity = std::move(other.identity);
        path = std::move(other.path);
    }
    return *this;
}

OpenedFile::~OpenedFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

int OpenedFile::release() { return std::exchange(descriptor, -1); }

OpenedFile openToRead(const Located& located)
{
    OpenedFile opened;
    opened.path = located.shownPath();
    if (located.error != 0 || !located.toMake.empty()) {
        opened.error = located.error != 0 ? located.error : ENOENT;
        return opened;
    }
    const int folder = located.folder->descriptor();
    const char* name = located.name.c_str();
    // What stands there is known before the open: opening a socket fails
    // with a reason that names no socket.
    struct stat info {};
    if (::fstatat(folder, name, &info, 0) != 0) {
        opened.error = errno;
        return opened;
    }
    opened.identity = identify(located, info);
    opened.notAFile = whatIsNotAFile(info.st_mode);
    if (!opened.notAFile.empty())
        return opened;
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    opened.identity = identify(located, info);
    return opened;
}

std::shared_ptr<const HeldFile> HeldFile::open(int folder, const std::string& name, int& error)
{
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = errno;
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    error = 0;
    return std::shared_ptr<const HeldFile>(new HeldFile(fd, info));
}

HeldFile::~HeldFile() { ::close(fd); }

FileIdentity Destination::identity() const { return exists ? identify(at, checked) : identify(at); }

void Destination::fail(const std::string& why) const { throw HostError("cannot write " + role + " " + shown + ": " + why); }

namespace {

// The most links followed from one name, as the system counts them.
constexpr int mostLinks = 40;

// Where the link at `from` leads, links followed on to a name that is no
// link; `error` set when the way cannot be followed, `dangling` when it ends
// at nothing.
struct Followed {
    Located at;
    int error = 0;
    bool dangling = false;
    std::string firstLink; // what the first link holds
};
Followed follow(Located from)
{
    Followed followed;
    for (int links = 0;; ++links) {
        struct stat info {};
        const bool there = from.toMake.empty() && ::fstatat(from.folder->descriptor(), from.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        // A link leads to a file that exists, or nowhere.
        if (!there && links > 0) {
            followed.dangling = true;
            return followed;
        }
        if (!there || !S_ISLNK(info.st_mode)) {
            followed.at = std::move(from);
            return followed;
        }
        if (links == mostLinks) {
            followed.error = ELOOP;
            return followed;
        }
        std::string target(PATH_MAX, '\0');
        const auto length = ::readlinkat(from.folder->descriptor(), from.name.c_str(), target.data(), target.size());
        if (length < 0) {
            followed.error = errno;
            return followed;
        }
        target.resize(static_cast<std::size_t>(length));
        if (links == 0)
            followed.firstLink = target;
        // A link that names a folder ends at one, or at nothing.
        if (target.empty() || !namesAFolder(target).empty()) {
            struct stat end {};
            followed.dangling = ::fstatat(from.folder->descriptor(), from.name.c_str(), &end, 0) != 0;
            followed.at = std::move(from);
            return followed;
        }
        auto next = locate(target, false, from.folder->descriptor());
        if (next.error != 0 && next.error != ENOENT) {
            followed.error = next.error;
            return followed;
        }
        if (next.error == ENOENT || !next.toMake.empty()) {
            followed.dangling = true;
            return followed;
        }
        from = std::move(next);
    }
}

} // namespace

Destination destination(const std::string& given, const std::string& role, bool foldersToMake)
{
    Destination d;
    d.given = given;
    d.role = role;
    if (const auto why = namesAFolder(given); !why.empty())
        throw HostError(role + " " + spelt(given) + " " + why + "; name a file");
    // The working folder as it is now: a plug-in may change it later.
    int error = 0;
    d.from = Folder::open(AT_FDCWD, ".", error);
    if (!d.from)
        throw HostError("cannot write " + role + " " + spelt(given) + ": the working folder cannot be reached (" + reasonText(error) + ")");
    const auto located = locate(given, foldersToMake, d.from->descriptor());
    if (located.error != 0)
        throw HostError("cannot write " + role + " " + located.spelt + ": "
            + (located.error == ENOENT ? "a folder on the way does not exist" : reasonText(located.error)));
    d.shown = located.shownPath();

    // The names still to be made, the file's own last; the folder that holds
    // the first of them decides how long a name may be.
    const long longest = [&] {
        const long limit = ::fpathconf(located.folder->descriptor(), _PC_NAME_MAX);
        return limit > 0 ? limit : static_cast<long>(NAME_MAX);
    }();
    for (std::size_t i = 0; i <= located.toMake.size(); ++i) {
        const auto bytes = static_cast<long>(i < located.toMake.size() ? located.toMake[i].size() : located.name.size());
        if (bytes > longest)
            d.fail(std::string(i == located.toMake.size() ? "its name" : "the name of a folder on the way") + " is " + std::to_string(bytes)
                + " bytes long, and the file system takes names of at most " + std::to_string(longest) + " bytes");
    }
    d.mayMakeFolders = foldersToMake;

    // A link at the name is followed: the file it leads to is the one
    // written.
    const auto refuse = [&](const std::string& what) { throw HostError(role + " " + d.shown + " is " + what + "; name a file"); };
    auto followed = follow(located);
    if (followed.error != 0)
        d.fail("the link to " + shown(followed.firstLink) + " cannot be followed (" + reasonText(followed.error) + ")");
    if (followed.dangling)
        refuse("a link to " + shown(followed.firstLink) + ", which does not exist");
    d.at = std::move(followed.at);
    // The file there is held from now on: no other file can take its inode
    // number while the run compares names with it.
    if (d.at.toMake.empty())
        d.held = HeldFile::open(d.at.folder->descriptor(), d.at.name, error);
    if (d.held) {
        d.exists = true;
        d.checked = d.held->status();
        if (const auto what = whatIsNotAFile(d.checked.st_mode); !what.empty())
            refuse(what);
    }
    return d;
}

std::string movedSince(const Destination& then, const Folder& folder)
{
    // Folders made for the file lie on the way now.
    const auto now = follow(locate(then.given, true, then.from->descriptor()));
    if (now.error != 0 || now.dangling || now.at.error != 0 || !now.at.toMake.empty())
        return "the way to its name was changed during the render";
    if (now.at.folder->device() != folder.device() || now.at.folder->inode() != folder.inode() || now.at.name != then.at.name)
        return "its name led to another file by the end of the render (" + now.at.shownPath() + ")";
    return {};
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

std::string reasonText(int error)
{
    if (error == ENOSPC)
        return "the disk is full";
    return std::strerror(error);
}

} // namespace vantide::host
