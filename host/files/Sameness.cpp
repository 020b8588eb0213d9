#include "host/files/Sameness.h"

#include "host/files/NameProbe.h"

#include <algorithm>

namespace vantide::host {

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

std::optional<Relation> relateByNumbers(const FileIdentity& first, const FileIdentity& second)
{
    if (first.exists && second.exists && first.device == second.device && first.inode == second.inode)
        return Relation::same;
    if (first.device != second.device || !first.folder || !second.folder)
        return first == second ? Relation::same : Relation::apart;
    return std::nullopt;
}

std::unique_ptr<NameProbe> probeToRelate(const FileIdentity& first, const FileIdentity& second, Notes& notes)
{
    return relateByNumbers(first, second) ? nullptr : NameProbe::in(second.folder, notes);
}

Relation relate(const FileIdentity& first, const FileIdentity& second, NameProbe* probe)
{
    if (const auto settled = relateByNumbers(first, second))
        return *settled;
    if (probe == nullptr)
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
                : first.names.size() < second.names.size()   ? Relation::firstOnTheWay
                                                             : Relation::secondOnTheWay;
    }
    if (eachName && first.exists && second.exists && (first.links > 1 || second.links > 1))
        return Relation::undecided;
    return Relation::apart;
}

} // namespace vantide::host
