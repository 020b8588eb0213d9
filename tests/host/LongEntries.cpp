// A library the tests preload into the render program to give the system's
// user and group databases an entry longer than the buffers a program might
// read them into, where the tests may not edit /etc/passwd and /etc/group: a
// group of hundreds of members, a user with a long description. It answers
// as the C library does: an entry that does not fit the buffer given is
// ERANGE, and the caller is to try a larger one.
//   VANTIDE_LONG_GROUP=GID  the group GID is "crowd", with 700 members
//                           ("member001" to "member700": 7 kB);
//   VANTIDE_LONG_USER=UID   the user UID is "wanderer", its description
//                           2000 bytes long.
// Every other entry is the system's.
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The number in the environment variable `name`, or -1.
long numberIn(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
}

// Copies `text` into `buffer` at `used` (advanced past it); nullptr where it
// does not fit in `size`.
char* place(const std::string& text, char* buffer, std::size_t size, std::size_t& used)
{
    if (used + text.size() + 1 > size)
        return nullptr;
    char* at = buffer + used;
    std::memcpy(at, text.c_str(), text.size() + 1);
    used += text.size() + 1;
    return at;
}

} // namespace

extern "C" int getgrgid_r(gid_t group, struct group* entry, char* buffer, size_t size, struct group** result)
{
    if (numberIn("VANTIDE_LONG_GROUP") != static_cast<long>(group))
        return next<int (*)(gid_t, struct group*, char*, size_t, struct group**)>("getgrgid_r")(group, entry, buffer, size, result);
    *result = nullptr;
    // The member list's pointers first, aligned as the C library aligns them.
    constexpr std::size_t members = 700;
    const std::size_t pointers = (members + 1) * sizeof(char*);
    const auto aligned = reinterpret_cast<std::uintptr_t>(buffer) % alignof(char*);
    std::size_t used = aligned == 0 ? 0 : alignof(char*) - aligned;
    if (used + pointers > size)
        return ERANGE;
    auto** list = reinterpret_cast<char**>(buffer + used);
    used += pointers;
    entry->gr_name = place("crowd", buffer, size, used);
    entry->gr_passwd = place("x", buffer, size, used);
    for (std::size_t i = 0; i < members && entry->gr_passwd != nullptr; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "member%03zu", i + 1);
        if ((list[i] = place(name, buffer, size, used)) == nullptr)
            return ERANGE;
    }
    if (entry->gr_name == nullptr || entry->gr_passwd == nullptr)
        return ERANGE;
    list[members] = nullptr;
    entry->gr_gid = group;
    entry->gr_mem = list;
    *result = entry;
    return 0;
}

extern "C" int getpwuid_r(uid_t user, struct passwd* entry, char* buffer, size_t size, struct passwd** result)
{
    if (numberIn("VANTIDE_LONG_USER") != static_cast<long>(user))
        return next<int (*)(uid_t, struct passwd*, char*, size_t, struct passwd**)>("getpwuid_r")(user, entry, buffer, size, result);
    *result = nullptr;
    std::size_t used = 0;
    entry->pw_name = place("wanderer", buffer, size, used);
    entry->pw_passwd = place("x", buffer, size, used);
    entry->pw_gecos = place(std::string(2000, 'w'), buffer, size, used);
    entry->pw_dir = place("/nonexistent", buffer, size, used);
    entry->pw_shell = place("/usr/sbin/nologin", buffer, size, used);
    if (entry->pw_name == nullptr || entry->pw_passwd == nullptr || entry->pw_gecos == nullptr || entry->pw_dir == nullptr
        || entry->pw_shell == nullptr)
        return ERANGE;
    entry->pw_uid = user;
    entry->pw_gid = user;
    *result = entry;
    return 0;
}
