/*
 * Walks from a window up to the child of the screen's root, and picks the host's top-level window
 * from that line.
 */
#include "HostWindowTree.h"

namespace Vantide::HostWindowTree {
std::vector<Window> ancestry(HostDisplay& display, Window window)
{
    std::vector<Window> line;
    for (auto current = window;;) {
        line.push_back(current);
        const auto tree = display.tree(current);
        // A line that cannot be read to its end is dropped whole, and topLevel() then answers 0.
        if (!tree.has_value())
            return {};
        if (tree->parent == 0 || tree->parent == tree->root)
            return line;
        current = tree->parent;
    }
}

Window topLevel(HostDisplay& display, const std::vector<Window>& line)
{
    if (line.size() < 2)
        return 0;
    // Starts above the editor's own window and leaves out the last one, which is returned anyway
    // when none below it is managed.
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        const auto managed = display.hasProperty(line[i], "WM_STATE");
        if (!managed.has_value())
            return 0;
        if (*managed)
            return line[i];
    }
    return line.back();
}
} // namespace Vantide::HostWindowTree
