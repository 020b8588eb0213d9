// Why the run cannot write a file, as data: the code that decides a stop
// builds one of these records, and the words the user reads are made from
// them here and nowhere else (see Reasons.cpp); a message frames them (see
// cannotWrite, and Outcomes.h for what a stop leaves). Names in a record are
// shown already (see shown). Used by the main thread only.
#pragma once

#include "host/files/WhatStands.h"

#include <sys/types.h>

#include <string>
#include <variant>
#include <vector>

namespace vantide::host {

// The system refused a step: `error`, an errno value.
struct SystemError {
    int error = 0;
};

// What another program did to the names a publishing uses, as the
// publishing finds it (see Publishing.h).
struct NamesChanged {
    enum class Is {
        tookTheName,            // another file took the target's name during the render
        partFileRemoved,        // the part file `partName` was removed during the render
        putAtPartName,          // `kind` put at the part file's name `partName` during the render
        putAtPartNameOrName,    // the same, or at the target's name right after it was published there
        madeAtName,             // `kind` made at the target's name during the render
        takenAwayPublished,     // the new file taken away from its name right after it was published there
        takenAwayGiven,         // the new file taken away from its name right after it was given it
        putAsGiven,             // `kind` put at the target's name as the name was given
        putAsPublished,         // `kind` put at the target's name as it was published, or at `partName` just before:
                                // left as it is, the new file gone, the file replaced as `replaced` says
        putRightAfterPublished, // `kind` put at the target's name right after the new file was published there: left as
                                // it is, the new file taken back
        publishedUnderItsName,  // `kind` put at `partName` during the render, published under the target's name `stays`
    };
    // Where the file replaced is after `putAsPublished`.
    enum class Replaced {
        none,    // no file was replaced
        keptAt,  // under a second name, `replacedAt`
        nowhere, // nowhere: it was replaced for good
    };
    Is is = Is::tookTheName;
    Kind kind = Kind::nothing;
    std::string partName{};
    Replaced replaced = Replaced::none;
    std::string replacedAt{};
    std::string stays{};
};

// How the way to a target's name changed since it was checked (see
// movedSince).
struct WayChanged {
    enum class Is {
        linkRefused,  // a link on it is one the rule for shared folders does not follow: `refused` (that rule's words)
        changed,      // a folder on it went, or became something else
        ledElsewhere, // it leads to another file now, `now`
    };
    Is is = Is::changed;
    std::string refused{};
    std::string now{};
};

// Why nothing could be made at a fresh name in a folder (see
// makeAtFreshName): the system's `error`, or, where every name tried was
// taken (EEXIST), the last one tried, `last`, and what stood there.
struct NoFreshName {
    int error = 0;
    std::string last{};
    Kind inTheWay = Kind::nothing; // nothing: taken only for a moment
    uid_t owner = 0;
};

// A part of what a replaced file keeps (see KeptAttributes).
struct KeptPart {
    enum class Is {
        ownerGroupAndMode,
        attributes, // its extended attributes as a whole
        owner,      // `id` a user's number
        group,      // `id` a group's number
        acl,
        userAttribute, // `attribute` its name
        label,         // a security label, `attribute` its name
        mode,          // `mode`
    };
    Is is = Is::attributes;
    unsigned id = 0;
    std::string attribute{};
    mode_t mode = 0;
};

// Why what a replaced file keeps cannot be kept (see KeptAttributes).
struct NotKept {
    enum class Is {
        unread,            // `part` could not be read from the file replaced (`error`)
        ungiven,           // `part` could not be given to the new file (`error`)
        mayNotGive,        // `part` (its owner or its group) is one this user may not give
        lacksCapabilities, // `part` (its owner) may be given, but not then the rest: the capabilities `lacking`
        ownNotTakenOff,    // the new file's own `part`, which the file replaced does not have, could not be taken off (`error`)
        modeAltered,       // `part` (its mode) was given, and the system made it `made`
        unreadable,        // the file it would replace cannot be opened to read (`error`)
        anotherAtName,     // another program put another file at its name as it was checked
        replacedMeanwhile, // another program replaced or removed the file it would replace meanwhile
    };
    Is is = Is::unread;
    KeptPart part{};
    int error = 0;
    std::vector<const char*> lacking{};
    mode_t made = 0;
};

// Why a file cannot be written where it is to be: its name, the folders on
// its way, the file there, or the disk (see Destination and PendingFile).
struct Unwritable {
    enum class Is {
        workingFolderLost, // the working folder cannot be reached (`error`)
        wayMissing,        // a folder on the way does not exist
        wayUnreached,      // a folder on the way cannot be reached: `why` (see Unreached::why)
        nameTooLong,       // its name, or a folder's on the way (`folderOnTheWay`), is `bytes` long, over `longest`
        linkRefused,       // a link on the way is one the rule for shared folders does not follow: `why` (that rule's words)
        linkUnfollowable,  // the link at its name, to `link`, cannot be followed (`error`)
        immutable,         // the file there is immutable
        appendOnly,        // the file there is append-only
        folderImmutable,   // its folder `folder` is immutable
        folderAppendOnly,  // its folder `folder` is append-only
        folderMissing,     // the folder `folder` does not exist
        notItsToReplace,   // the file there is another user's, in the sticky folder `folder`
        folderTakenAsMade, // (of a folder made) another program took its name as it was made (`error`)
        diskTookNothing,   // a write took no byte, and said no error
    };
    Is is = Is::wayMissing;
    int error = 0;
    std::string why{};
    std::string link{};
    std::string folder{};
    long bytes = 0;
    long longest = 0;
    bool folderOnTheWay = false;
};

// Why a file cannot be written or published, whoever found it.
using Reason = std::variant<SystemError, NamesChanged, WayChanged, NoFreshName, NotKept, Unwritable>;

// Why what a name reaches is no file to read or write: the message asks for
// a file's name instead.
struct NotAFile {
    enum class Is {
        endsWithSlash, // the name ends with a slash
        dots,          // its last name is "." or ".."
        linkToNothing, // a link to `link`, which leads to nothing
        linkToUnnamed, // a link of the system's (in /proc) to `link`, a file with no name this run can reach
        linkToNonFile, // a link of the system's (in /proc) to `link`, which leads to `what` (see whatIsNotAFile)
        nonFile,       // `what` (see whatIsNotAFile)
    };
    Is is = Is::nonFile;
    std::string link{};
    std::string what{};
};

// The one place that words why.
std::string worded(const Reason& why);
// "cannot write TARGET: WHY", the form of every message about writing a file.
std::string cannotWrite(const std::string& target, const std::string& why);
std::string cannotWrite(const std::string& target, const Reason& why);
// "cannot create the folder FOLDER: WHY".
std::string cannotCreateFolder(const std::string& folder, const Reason& why);
// "TARGET is WHAT; name a file", or, for a name that names a folder,
// "TARGET ends with a slash, which names a folder; name a file".
std::string nameAFile(const std::string& target, const NotAFile& why);

} // namespace vantide::host
