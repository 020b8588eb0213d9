// What killed runs left beside a file the run writes, removed by the next run
// that writes there: the file's part files (regular files of this user's,
// carrying the mark, whose lock no run holds) and probe folders (folders of
// this user's under a probe's name, carrying a probe's mark, on this folder's
// file system and mount, whose lock no run holds, and that hold only the
// empty files a probe makes, see NameProbe). Any other folder at a probe's
// name is left as it is, whatever it holds.
// Nothing is opened that is not what its entry shows (no link is followed, no
// device or pipe opened), nothing is removed that is not what was opened
// (see removeChecked), and no file the run reads or replaces is touched.
// What could not be removed is noted in the Notes given.
#pragma once

#include "host/files/Notes.h"
#include "host/files/Sameness.h"
#include "host/files/Ways.h"

#include <string>
#include <vector>

namespace vantide::host {

// Cleans up beside `target` in `folder`, leaving the files in `keep` and the
// run's own part file `own` alone, noting in `notes` what could not be
// removed. Where the file system keeps no marks
// (`marksKept` false), idle files of this user's under `target`'s part names
// cannot be told for this program's: their paths (shown) are returned for
// the user to judge.
std::vector<std::string> cleanUp(const Folder& folder, const std::string& target, const std::string& own,
    const std::vector<FileIdentity>& keep, bool marksKept, Notes& notes);

} // namespace vantide::host
