// What killed runs left beside a file the run writes, removed by the next run
// that writes there: the file's part files (regular files of this user's,
// carrying the mark, whose lock no run holds) and probe folders (folders of
// this user's under a probe's name, carrying a probe's mark, on this folder's
// file system and mount, whose lock no run holds, and that hold only the
// files a probe makes, under the names it gives them, see NameProbe). Any
// other folder at a probe's name is left as it is, whatever it holds.
// Nothing is removed where a lock may not show every render (see
// locksSeenByEveryRender): what would be is named with its age instead. What a
// killed run left that cannot be told for a killed run's part file or probe
// is named too, never removed: an idle part file of this user's without the
// mark (one a run stopped as it published, or the file it replaced), one of
// another user's (a run that may give files away gives a new file the owner
// of the file it replaces), a folder of a probe's name and mark that holds
// more (the user's own, renamed by another user, or a probe that tried a
// name too long for its sign).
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

} // namespace vantide::host
