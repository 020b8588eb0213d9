// What the run could not tidy up and has not said in an error: a part file or
// folder of its own that could not be removed, the file it replaced that
// stays under a second name, a mark that could not be taken off, what an
// undo could not put back. Gathered, as data, by the Notes that main() owns
// and hands to everything that may leave something (a pending file, a probe,
// the clean-up), and said once, in the order gathered, when the run ends
// (see Outcomes.h for the words). Used by the main thread only.
#pragma once

#include "host/files/Outcomes.h"

#include <optional>
#include <utility>
#include <vector>

namespace vantide::host {

class Notes {
public:
    void add(Note note) { notes.push_back(std::move(note)); }
    // Adds what a removal left, where it left anything.
    void add(const std::optional<Unremoved>& unremoved)
    {
        if (unremoved)
            notes.emplace_back(*unremoved);
    }
    // Adds what an undo could not put back, where anything.
    void add(std::vector<NotPutBack> left)
    {
        if (!left.empty())
            notes.emplace_back(std::move(left));
    }
    // The notes so far, and none left.
    std::vector<Note> take() { return std::exchange(notes, {}); }

private:
    std::vector<Note> notes;
};

} // namespace vantide::host
