/*
 * Decides whether two paths to write or read lead to one file, or one lies on the way to the
 * other, even where a path's end does not exist yet. An identity is built from a file's status or
 * from a located name. Device and inode numbers are tried first; only when they leave the question
 * open does a probe in the second path's folder learn how the file system treats names. What it
 * learnt is kept apart from the verdict, so relate can judge from it without touching the disk.
 */
#include "host/files/FileIdentity.h"

#include "host/files/NameProbe.h"

#include <algorithm>

namespace vantide::host {

bool FileIdentity::operator==(const FileIdentity& other) const
{
    // For a missing file the numbers are its folder's, so the names must match too; for an
    // existing one they are ignored, which makes two hard links equal.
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
    // Any failure here, not just a missing name, gives the identity of a file still to be made.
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
    // Names can only be compared on one device and with both folders known; otherwise plain
    // equality decides.
    if (first.device != second.device || !first.folder || !second.folder)
        return first == second ? Relation::same : Relation::apart;
    return std::nullopt;
}

namespace {

// Whether two existing files on a file system that numbers a file once,
// whatever its name, are two by their numbers: the names need no comparing.
bool apartByNumbers(const FileIdentity& first, const FileIdentity& second, bool numbersEachName)
{
    return first.exists && second.exists && !numbersEachName;
}

} // namespace

// Both identities need a folder, which relateByNumbers ensures by settling those without one.
NameComparison compareNames(const FileIdentity& first, const FileIdentity& second, NameProbe& probe)
{
    NameComparison learnt;
    learnt.numbersEachName = probe.learnNumbersEachName();
    if (apartByNumbers(first, second, learnt.numbersEachName))
        return learnt;
    // One folder, by one number or by two names of it: the names from it on
    // as the file system takes them, up to the first it tells apart.
    learnt.oneFolder = (first.folder->device() == second.folder->device() && first.folder->inode() == second.folder->inode())
        || (learnt.numbersEachName && probe.isIn(*first.folder));
    const auto common = std::min(first.names.size(), second.names.size());
    while (learnt.oneFolder && learnt.namesMatched < common
        && probe.learnOneName(first.names[learnt.namesMatched], second.names[learnt.namesMatched]))
        ++learnt.namesMatched;
    return learnt;
}

std::optional<NameComparison> compareByProbe(const FileIdentity& first, const FileIdentity& second, Notes& notes)
{
    if (relateByNumbers(first, second))
        return std::nullopt;
    const auto probe = NameProbe::in(second.folder, notes);
    if (!probe)
        return std::nullopt;
    return compareNames(first, second, *probe);
}

Relation relate(const FileIdentity& first, const FileIdentity& second, const std::optional<NameComparison>& learnt)
{
    if (const auto settled = relateByNumbers(first, second))
        return *settled;
    if (!learnt)
        return first == second ? Relation::same : Relation::apart;
    // Equal numbers were settled above, so these differ.
    if (apartByNumbers(first, second, learnt->numbersEachName))
        return Relation::apart;
    const auto common = std::min(first.names.size(), second.names.size());
    // With names {a, b} against {a, b, c}, all matched, common is 2 and the first path is a folder
    // on the second's way.
    if (learnt->oneFolder && learnt->namesMatched == common)
        return first.names.size() == second.names.size() ? Relation::same
            : first.names.size() < second.names.size()   ? Relation::firstOnTheWay
                                                         : Relation::secondOnTheWay;
    // Where each name has its own number, differing numbers prove nothing, and a second link may
    // be the other path.
    if (learnt->numbersEachName && first.exists && second.exists && (first.links > 1 || second.links > 1))
        return Relation::undecided;
    return Relation::apart;
}

} // namespace vantide::host
