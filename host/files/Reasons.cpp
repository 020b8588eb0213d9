#include "host/files/Reasons.h"

#include "host/files/Names.h"

#include <cerrno>
#include <cstdio>

namespace vantide::host {

namespace {

std::string worded(const SystemError& refused) { return reasonText(refused.error); }

std::string worded(const NamesChanged& changed)
{
    using Is = NamesChanged::Is;
    const auto put = "another program put " + described(changed.kind);
    switch (changed.is) {
    case Is::tookTheName:
        return "another file took its name during the render";
    case Is::partFileRemoved:
        return "its part file " + changed.partName + " was removed during the render";
    case Is::putAtPartName:
        return put + " at the name of its part file " + changed.partName + " during the render";
    case Is::putAtPartNameOrName:
        return put + " at the name of its part file " + changed.partName
            + " during the render (or at its name right after it was published there)";
    case Is::madeAtName:
        return "another program made " + described(changed.kind) + " at its name during the render";
    case Is::takenAwayPublished:
        return "another program took the file away from its name right after it was published there";
    case Is::takenAwayGiven:
        return "another program took the file away from its name right after it was given it";
    case Is::putAsGiven:
        return put + " at its name as it was given";
    case Is::putAsPublished: {
        const auto what = put + " at its name as it was published (or at the name of its part file " + changed.partName
            + " just before); that was left as it is, ";
        switch (changed.replaced) {
        case NamesChanged::Replaced::none:
            return what + "and the file written is gone";
        case NamesChanged::Replaced::keptAt:
            return what + "the file written is gone, and the file it replaced is at " + changed.replacedAt;
        case NamesChanged::Replaced::nowhere:
            return what + "the file written is gone, and the file it replaced exists nowhere";
        }
        return what;
    }
    case Is::putRightAfterPublished:
        return put + " at its name right after the file was published there; that was left as it is, and the file written was taken back";
    case Is::publishedUnderItsName:
        return put + " at the name of its part file " + changed.partName + " during the render, and that was published under its name "
            + changed.stays + " and stays there";
    }
    return "";
}

std::string worded(const WayChanged& changed)
{
    switch (changed.is) {
    case WayChanged::Is::linkRefused:
        return changed.refused;
    case WayChanged::Is::changed:
        return "the way to its name was changed during the render";
    case WayChanged::Is::ledElsewhere:
        return "its name led to another file by the end of the render (" + changed.now + ")";
    }
    return "";
}

std::string worded(const NoFreshName& none)
{
    if (none.error != EEXIST)
        return reasonText(none.error);
    if (none.inTheWay == Kind::nothing)
        return "every fresh name tried in its folder was taken, the last (" + none.last + ") only for a moment";
    return "every fresh name tried in its folder was taken: " + none.last + ", the last, holds " + described(none.inTheWay) + " of "
        + userText(none.owner);
}

// A part of what a file keeps, after "its" or "the new file's own".
std::string worded(const KeptPart& part)
{
    switch (part.is) {
    case KeptPart::Is::ownerGroupAndMode:
        return "owner, group and mode";
    case KeptPart::Is::attributes:
        return "extended attributes";
    case KeptPart::Is::owner:
        return "owner " + userText(part.id);
    case KeptPart::Is::group:
        return "group " + groupText(part.id);
    case KeptPart::Is::acl:
        return "ACL";
    case KeptPart::Is::userAttribute:
        return "attribute " + shown(part.attribute);
    case KeptPart::Is::label:
        return "security label (" + shown(part.attribute) + ")";
    case KeptPart::Is::mode: {
        char text[16];
        std::snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(part.mode));
        return text;
    }
    }
    return "";
}

// Why this user may not give the new file `part` (its owner or group), and
// what the user can do: the reason, what the new file is made instead, and
// whom to run as.
std::string mayNotGive(const KeptPart& part, const std::string& because, const char* newFileIs, const char* runAs)
{
    return "its " + worded(part) + " cannot be given to the new file, as " + because + ": remove the old file first (the new file is then "
        + newFileIs + "), or run as " + runAs;
}

std::string worded(const NotKept& notKept)
{
    const auto its = "its " + worded(notKept.part);
    switch (notKept.is) {
    case NotKept::Is::unread:
        return its + " could not be read (" + reasonText(notKept.error) + ")";
    case NotKept::Is::ungiven:
        return its + " could not be given to the new file (" + reasonText(notKept.error) + ")";
    case NotKept::Is::mayNotGive:
        return notKept.part.is == KeptPart::Is::group
            ? mayNotGive(notKept.part, "this user is not a member of it", "in this user's group", "a member of that group")
            : mayNotGive(notKept.part, "only an administrator may give a file to another user", "this user's", "its owner");
    case NotKept::Is::lacksCapabilities: {
        std::string lacking;
        for (const auto* capability : notKept.lacking)
            lacking += (lacking.empty() ? "" : ", ") + std::string(capability);
        return mayNotGive(notKept.part,
            "this process may give a file to another user (CAP_CHOWN) but lacks what it then needs to give it its mode, ACL and attributes "
            "(" + lacking
                + ")",
            "this user's", "its owner or with those capabilities");
    }
    case NotKept::Is::ownNotTakenOff:
        return "the new file's own " + worded(notKept.part) + ", which the file replaced did not have, could not be taken off ("
            + reasonText(notKept.error) + ")";
    case NotKept::Is::modeAltered: {
        char made[16];
        std::snprintf(made, sizeof made, "%04o", static_cast<unsigned>(notKept.made));
        return its + " could not be given to the new file (the system made it " + made + ")";
    }
    case NotKept::Is::unreadable:
        return "the file it would replace cannot be read (" + reasonText(notKept.error)
            + "), and what a replaced file keeps is read from it";
    case NotKept::Is::anotherAtName:
        return "another program put another file at its name as it was checked; that was left as it is";
    case NotKept::Is::replacedMeanwhile:
        return "the file it would replace was replaced or removed by another program meanwhile";
    }
    return "";
}

std::string worded(const Unwritable& unwritable)
{
    using Is = Unwritable::Is;
    switch (unwritable.is) {
    case Is::workingFolderLost:
        return "the working folder cannot be reached (" + reasonText(unwritable.error) + ")";
    case Is::wayMissing:
        return "a folder on the way does not exist";
    case Is::wayUnreached:
    case Is::linkRefused:
        return unwritable.why;
    case Is::nameTooLong:
        return std::string(unwritable.folderOnTheWay ? "the name of a folder on the way" : "its name") + " is "
            + std::to_string(unwritable.bytes) + " bytes long, and the file system takes names of at most "
            + std::to_string(unwritable.longest) + " bytes";
    case Is::linkUnfollowable:
        return "the link to " + unwritable.link + " cannot be followed (" + reasonText(unwritable.error) + ")";
    case Is::immutable:
        return "it is immutable (chattr +i), so nothing can replace it";
    case Is::appendOnly:
        return "it is append-only (chattr +a), so nothing can replace it";
    case Is::folderImmutable:
        return "its folder " + unwritable.folder + " is immutable (chattr +i), so nothing can be made in it";
    case Is::folderAppendOnly:
        return "its folder " + unwritable.folder + " is append-only (chattr +a), so no file in it can be replaced or renamed";
    case Is::folderMissing:
        return "the folder " + unwritable.folder + " does not exist";
    case Is::notItsToReplace:
        return "it belongs to another user, and in its folder " + unwritable.folder
            + " (sticky: only a file's owner may replace it) this user may not replace it";
    case Is::folderTakenAsMade:
        return "another program took its name as it was made (" + reasonText(unwritable.error) + ")";
    case Is::diskTookNothing:
        return "the disk took nothing more";
    }
    return "";
}

} // namespace

std::string worded(const Reason& why)
{
    return std::visit([](const auto& each) { return worded(each); }, why);
}

std::string cannotWrite(const std::string& target, const std::string& why) { return "cannot write " + target + ": " + why; }

std::string cannotWrite(const std::string& target, const Reason& why) { return cannotWrite(target, worded(why)); }

std::string cannotCreateFolder(const std::string& folder, const Reason& why)
{
    return "cannot create the folder " + folder + ": " + worded(why);
}

std::string nameAFile(const std::string& target, const NotAFile& why)
{
    switch (why.is) {
    case NotAFile::Is::endsWithSlash:
        return target + " ends with a slash, which names a folder; name a file";
    case NotAFile::Is::dots:
        return target + " names a folder; name a file";
    case NotAFile::Is::linkToNothing:
        return target + " is a link to " + why.link + ", which does not exist; name a file";
    case NotAFile::Is::linkToUnnamed:
        return target + " is a link to " + why.link
            + ", a file that has no name this run can reach, and a file is replaced under its name; name a file";
    case NotAFile::Is::linkToNonFile:
        return target + " is a link to " + why.link + ", " + why.what + "; name a file";
    case NotAFile::Is::nonFile:
        return target + " is " + why.what + "; name a file";
    }
    return target;
}

} // namespace vantide::host
