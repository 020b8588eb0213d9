// What the run could not tidy up and has not said in an error: a part file or
// folder of its own that could not be removed, the file it replaced that
// stays under a second name. Gathered as the run goes and said once, as
// notes, when it ends (see main.cpp). Used by the main thread only.
#pragma once

#include <string>
#include <vector>

namespace vantide::host {

// Adds a note (one line, its names shown: see shown) unless it is empty.
void note(const std::string& line);

// The notes so far, and none left.
std::vector<std::string> takeNotes();

} // namespace vantide::host
