#include "host/files/Names.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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
        low = first == 0xe0 ? 0xa0 : 0x80;  // no overlong form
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
        const bool separator = length == 3 && name.compare(at, 2, "\xe2\x80") == 0 && (name[at + 2] == '\xa8' || name[at + 2] == '\xa9');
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

std::string pathIn(const std::string& folderPath, const std::string& name)
{
    return folderPath == "/" ? "/" + name : folderPath + "/" + name;
}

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

namespace {

// A user's or group's name where the system knows it, with its number.
std::string idText(const char* name, const char* numberKind, unsigned long number)
{
    const auto numbered = std::string(numberKind) + " " + std::to_string(number);
    return name != nullptr ? shown(name) + " (" + numbered + ")" : numbered;
}

// The largest buffer a user's or group's entry is read into (see
// entryFound): far past any real entry, and memory a run can spare.
constexpr std::size_t largestEntryBytes = 64 << 20;

// The entry `look` finds in the system's user or group database, into a
// buffer grown until the entry fits (an entry of any length: a group of
// hundreds of members takes kilobytes); nullptr where there is none, or it
// cannot be read.
template <typename Entry, typename Lookup>
const Entry* entryFound(Entry& entry, std::vector<char>& buffer, Lookup look)
{
    for (std::size_t size = 1024;; size *= 2) {
        buffer.resize(size);
        Entry* found = nullptr;
        const int error = look(&entry, buffer.data(), buffer.size(), &found);
        // One still too large at the bound is taken for none, rather than
        // growing without end.
        if (error != ERANGE || size >= largestEntryBytes)
            return error == 0 ? found : nullptr;
    }
}

} // namespace

std::string userText(uid_t user)
{
    struct passwd entry {};
    std::vector<char> buffer;
    const auto* found = entryFound(entry, buffer,
        [&](struct passwd* into, char* bytes, std::size_t size, struct passwd** result) { return ::getpwuid_r(user, into, bytes, size, result); });
    return idText(found != nullptr ? found->pw_name : nullptr, "uid", user);
}

std::string groupText(gid_t group)
{
    struct group entry {};
    std::vector<char> buffer;
    const auto* found = entryFound(entry, buffer,
        [&](struct group* into, char* bytes, std::size_t size, struct group** result) { return ::getgrgid_r(group, into, bytes, size, result); });
    return idText(found != nullptr ? found->gr_name : nullptr, "gid", group);
}

std::string reasonText(int error)
{
    if (error == ENOSPC)
        return "the disk is full";
    return std::strerror(error);
}

} // namespace vantide::host
