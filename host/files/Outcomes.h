// What the handling of the run's files ends in, as data: which object stands
// where, what was removed, kept or left, and under which name. The code that
// decides builds these; the words the user reads are made from them here and
// nowhere else (see Outcomes.cpp; why a file cannot be written is worded
// beside them, in Reasons.cpp). Used by the main thread only.
#pragma once

#include "host/files/Reasons.h"
#include "host/files/WhatStands.h"

#include <string>
#include <variant>
#include <vector>

namespace vantide::host {

// What a publishing that stopped with its file untouched says stays as it
// was, besides its own file.
enum class Untouched {
    onlyItsFile,     // nothing more than the file itself
    thatFile,        // another program's file at the name, left as it is
    that,            // another program's object, left as it is
    replacedPutBack, // the file it replaced, put back
    atPartName,      // another program's object, standing at the part name now
    wouldReplace,    // the file it would replace, left as it is
};

// Something another program did (or the system refused) that stops a
// publishing: `what` happened, and what stays where every file is as it was.
struct Mishap {
    Reason what;
    Untouched untouched = Untouched::onlyItsFile;
};

// Another object stands at the target's name where the file checked stood.
Mishap anotherTookTheName();

// What stands at a name, told apart from the run's own files.
struct Occupant {
    enum class Is { nothing, newFile, replacedFile, anotherProgramsObject };
    Is is = Is::nothing;
    Kind kind = Kind::nothing; // of another program's object
};

// What undoing a file's publishing could not put back.
struct NotPutBack {
    enum class Case {
        newFileStays,       // the new file stays at `at` (`error`)
        swapStays,          // the swap stays (`error`): `at` holds `atName`, `aside` holds `atAside`
        movedWhileUndone,   // another program moved the files meanwhile: `at` holds `atName`
        nameHeld,           // `at` holds `atName`, and the file replaced is at `aside`
        oldFileAside,       // `target` was replaced, its old file at `aside` (`error`)
        anotherWhereOldWas, // `target` holds `atName`, put where its old file was kept
        oldFileNowhere,     // `target` was replaced already, its old file exists nowhere
    };
    Case what = Case::newFileStays;
    std::string target; // the file's role and name ("the output PATH")
    std::string at;     // the name shown, and the second name the file replaced was kept under
    std::string aside;
    Occupant atName, atAside;
    int error = 0;
};

// A publishing that stopped: `target` ("the output PATH") could not be
// written for `mishap`; its own publishing was `undone`, or it stays as
// `left` says, with what the files published before it left.
struct Stopped {
    std::string target;
    Mishap mishap;
    bool undone = true;
    std::vector<NotPutBack> left{};
};

// The objects of the run's own a removal is about.
enum class Object {
    killedRunsPartFile, // a part file a killed run left
    killedRunsProbe,    // a probe folder a killed run made
    killedRunsFolder,   // a folder a killed run made and was removing
    probeMade,          // a probe folder made where no lock holds it
    probe,              // the probe folder the run made
    namelessTrial,      // the empty file made to learn whether nameless files get names
    partFile,           // the run's part file
    folderMade,         // a folder made on the way to a target
    replacedFile,       // the file `target` replaced
    partFileSecondName, // the part file, a second name of `target`
    replacedSecondName, // the second name given to the file `target` would replace
};

// An object of the run's own that a removal left: where it `stays` (shown),
// and `error`; and where another program's object, put at the name as it was
// removed, was moved to (`moved`, shown).
struct Unremoved {
    Object object = Object::partFile;
    std::string target; // the file's role and name, for the objects tied to one
    bool stays = false;
    std::string at;
    int error = 0;
    std::string moved;
};

// The mark of a part file that could not be taken off the file published as
// `target` (`error`).
struct MarkKept {
    std::string target;
    int error = 0;
};

// What the clean-up leaves beside a file the run writes and names for the
// user to judge, since it cannot take it for a killed run's: where it stands
// (shown), what it is, and how many seconds ago it was last changed.
struct Leftover {
    enum class Is {
        noMarks,           // an idle part file of this user's on a file system that keeps no marks
        unmarked,          // an idle part file of this user's without the mark, where marks are kept
        othersPartFile,    // an idle part file of another user's without the mark (see `owner`)
        locksUnseen,       // a part file where a lock may not be seen by every render
        probeLocksUnseen,  // a folder of a probe's name and mark, there
        probeHoldsMore,    // a folder of a probe's name and mark that holds what no probe makes
        folderUntold,      // an empty folder of this user's at a part name, on a file system that keeps no marks or no locks
        folderLocksUnseen, // a marked one where a lock may not be seen by every render
    };
    Is is = Is::noMarks;
    std::string at;
    std::string owner; // "NAME (uid N)", for another user's
    long long age = 0;
};

// What the run says once it ends, beside its report or its error.
using Note = std::variant<Unremoved, MarkKept, std::vector<NotPutBack>>;

// The one place that words what happened.
std::string worded(const Stopped& stopped);
std::string worded(const std::vector<NotPutBack>& left);
std::string worded(const Unremoved& unremoved);
std::string worded(const Note& note);
std::string worded(const Leftover& leftover);

} // namespace vantide::host
