// What killed runs left beside a file the run writes, removed by the next run
// that writes there: the file's part files (regular files of this user's,
// carrying the mark, whose lock no run holds) and probe folders (folders of
// this user's under a probe's name, carrying a probe's mark, on this folder's
// file system and mount, whose lock no run holds, and that hold only the
// files a probe makes, under the names it gives them, see NameProbe). Any
// other folder at a probe's name is left as it is, whatever it holds. And
// the folders a run was removing when it was killed: a run renames a folder
// it made to a part name of its own before it removes it, holding it locked,
// so that an empty folder of this user's at a part name, on this folder's
// mount, whose lock no run holds, is a killed run's; one that holds anything
// is left as it is.
// Nothing is removed where a lock may not show every render (see
// locksSeenByEveryRender): what would be is named with its age instead. What a
// killed run left that cannot be told for a killed run's part file or probe
// is named too, never removed: an idle part file of this user's without the
// mark (one a run stopped as it published, or the file it replaced), one of
// another user's (a run that may give files away gives a new file the owner
// of the file it replaces), a folder of a probe's name and mark that holds
// more (the user's own, renamed by another user, or a probe that tried a
// name too long for its sign), and an empty folder at a part name where the
// file system keeps no locks.
// Nothing is opened that is not what its entry shows (no link is followed, no
// device or pipe opened), nothing is removed that is not what was opened
// (see removeChecked), and no file the run reads or replaces is removed.
// What could not be removed is noted in the Notes given.
#pragma once

#include "host/files/FileIdentity.h"
#include "host/files/FollowingNames.h"
#include "host/files/Notes.h"
#include "host/files/Outcomes.h"

#include <string>
#include <vector>

namespace vantide::host {

// Cleans up beside `target` in `folder`, leaving the files in `keep` and the
// run's own part file `own` alone, noting in `notes` what could not be
// removed. Returns what it leaves for the user to judge; where the file system
// keeps no marks (`marksKept` false), idle files of this user's under
// `target`'s part names among them.
std::vector<Leftover> cleanUp(const Folder& folder, const std::string& target, const std::string& own,
    const std::vector<FileIdentity>& keep, bool marksKept, Notes& notes);

// Cleans up in `folder`, where the run makes a folder on the way to a file it
// writes, what killed runs left there that is no file's: their probes and
// the folders they were removing. Returns what it leaves for the user to
// judge.
std::vector<Leftover> cleanUpAround(const Folder& folder, Notes& notes);

} // namespace vantide::host
