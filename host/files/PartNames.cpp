/*
 * Builds, recognises and takes apart part names, and tries fresh ones until something can be made
 * under one. Building and recognising share partStart, so a long target is cut at the same place
 * only if both are given the same `longest`. makeAtFreshName leaves the making to its caller's
 * function and goes on only after EEXIST; whyNoFreshName turns a failed result into data for the
 * message.
 */
#include "host/files/PartNames.h"

#include "host/base/HostError.h"
#include "host/files/Names.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vantide::host {

namespace {

// unpredictableText relies on these being 36 characters, in its 252 and its remainder.
constexpr const char* alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t randomLength = 10;
constexpr const char* partSuffix = ".part";

// Tries before giving up: a name that ten unpredictable characters make is
// taken in advance only by chance.
constexpr int mostTries = 100;

// The start of every part name of `target`: "." + its name, cut to leave
// room for the rest.
std::string partStart(const std::string& target, long longest)
{
    // The rest is 1 + 1 + 10 + 5 = 17 bytes, so a limit of 255 leaves the target 238. The lower
    // bound of 1 keeps a tiny limit from wrapping to a huge size.
    const auto rest = static_cast<long>(1 + 1 + randomLength + std::char_traits<char>::length(partSuffix));
    return "." + cutBetweenCharacters(target, static_cast<std::size_t>(std::max(1L, longest - rest))) + ".";
}

} // namespace

std::string unpredictableText(std::size_t length)
{
    // One call may give too few usable bytes, so it asks again until the text is full. Byte 251
    // gives 251 % 36 = 35, "z"; 252 to 255 are dropped.
    std::string text;
    while (text.size() < length) {
        unsigned char bytes[32];
        const auto got = ::getrandom(bytes, sizeof bytes, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw HostError("the system gives no random numbers (" + reasonText(errno) + ")");
        // 252 is the largest multiple of 36 below 256: no character more likely than another.
        for (ssize_t i = 0; i < got && text.size() < length; ++i)
            if (bytes[i] < 252)
                text += alphabet[bytes[i] % 36];
    }
    return text;
}

bool isUnpredictableTextAt(const std::string& name, std::size_t at, std::size_t length)
{
    // The first test keeps the subtraction from wrapping and substr from throwing.
    return at <= name.size() && name.size() - at >= length && name.substr(at, length).find_first_not_of(alphabet) == std::string::npos;
}

std::string partNameOf(const std::string& target, long longest)
{
    return partStart(target, longest) + unpredictableText(randomLength) + partSuffix;
}

std::function<std::string()> partNamesOf(const std::string& target, long longest)
{
    // Captures copies, so the function may outlive the arguments.
    return [target, longest] { return partNameOf(target, longest); };
}

bool isPartNameOf(const std::string& name, const std::string& target, long longest)
{
    const auto start = partStart(target, longest);
    const auto suffix = std::string(partSuffix);
    // The length is compared first, which keeps the suffix position within the name.
    if (name.size() != start.size() + randomLength + suffix.size() || name.compare(0, start.size(), start) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return isUnpredictableTextAt(name, start.size(), randomLength);
}

bool isPartName(const std::string& name)
{
    const auto suffix = std::string(partSuffix);
    const auto tail = 1 + randomLength + suffix.size(); // "." + the characters + ".part"
    // The shortest part name has 18 bytes: a dot, one byte of name and a tail of 16.
    if (name.size() < 1 + 1 + tail || name[0] != '.' || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return name[name.size() - tail] == '.' && isUnpredictableTextAt(name, name.size() - tail + 1, randomLength);
}

std::string nameOfPart(const std::string& part)
{
    const auto tail = 1 + randomLength + std::char_traits<char>::length(partSuffix);
    // Needs a name isPartName accepts, or the subtraction may wrap. ".a.mp4.0123456789.part" has
    // 22 bytes, and 22 - 1 - 16 = 5 gives "a.mp4".
    return part.substr(1, part.size() - 1 - tail);
}

long longestName(int folder)
{
    const long limit = ::fpathconf(folder, _PC_NAME_MAX);
    // fpathconf gives -1 on failure or where there is no limit.
    return limit > 0 ? limit : NAME_MAX;
}

FreshName makeAtFreshName(int folder, const std::function<std::string()>& nameFor, const std::function<int(const std::string&)>& make)
{
    FreshName made;
    for (int attempt = 0; attempt < mostTries; ++attempt) {
        const auto name = nameFor();
        made.error = make(name);
        if (made.error == 0) {
            made.name = name;
            return made;
        }
        if (made.error != EEXIST)
            return made;
        made.tried = name;
    }
    // Reached only when every try met EEXIST; what took the last name may be gone by now.
    const auto there = standing(folder, made.tried);
    made.inTheWay = there.kind;
    made.owner = there.status.st_uid;
    return made;
}

NoFreshName whyNoFreshName(const FreshName& made, const std::string& folderPath)
{
    // `tried` may be left from an earlier try, so it is shown only for EEXIST.
    return {made.error, made.error == EEXIST ? shown(pathIn(folderPath, made.tried)) : std::string(), made.inTheWay, made.owner};
}

} // namespace vantide::host
