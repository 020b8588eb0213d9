// The framework's X11 interface (its loaded Xlib).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "HostWindowTree.h"

namespace Vantide::HostWindowTree {
std::vector<::Window> ancestry(::Display* display, juce::X11Symbols& x, ::Window window)
{
    std::vector<::Window> line;
    for (auto current = window;;) {
        line.push_back(current);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x.xQueryTree(display, current, &root, &parent, &children, &count) == 0)
            return {};
        if (children != nullptr)
            x.xFree(children);
        if (parent == 0 || parent == root)
            return line;
        current = parent;
    }
}

::Window topLevel(::Display* display, juce::X11Symbols& x, const std::vector<::Window>& line)
{
    if (line.size() < 2)
        return 0;
    const auto managed = x.xInternAtom(display, "WM_STATE", True);
    for (std::size_t i = 1; i + 1 < line.size() && managed != None; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const auto hasState
            = x.xGetWindowProperty(display, line[i], managed, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data)
                == Success
            && type != None;
        if (data != nullptr)
            x.xFree(data);
        if (hasState)
            return line[i];
    }
    return line.back();
}
} // namespace Vantide::HostWindowTree
