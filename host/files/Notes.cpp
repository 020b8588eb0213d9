/*
 * Gathers non-empty lines in one list for the whole process; taking them hands it over and empties
 * it.
 */
#include "host/files/Notes.h"

#include <utility>

namespace vantide::host {

namespace {

std::vector<std::string>& notes()
{
    static std::vector<std::string> lines;
    return lines;
}

} // namespace

void note(const std::string& line)
{
    if (!line.empty())
        notes().push_back(line);
}

std::vector<std::string> takeNotes() { return std::exchange(notes(), {}); }

} // namespace vantide::host
