// The framework's X11 interface (its display connection and its loaded Xlib).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "FrameworkWindowErrors.h"

#include "FrameworkDisplay.h"

namespace Vantide {
namespace {
/** Xlib's hook that turns an error from the wire into an XErrorEvent; false: the error is not reported. */
using WireToError = int (*)(::Display*, XErrorEvent*, void*);
using SetWireToError = WireToError (*)(::Display*, int, WireToError);

/** Xlib's XESetWireToError (null where it cannot be found). */
SetWireToError setWireToErrorFunction()
{
    static const auto function = reinterpret_cast<SetWireToError>(FrameworkDisplay::xlibFunction("XESetWireToError"));
    return function;
}

int dropError(::Display*, XErrorEvent*, void*) { return False; }
} // namespace

FrameworkWindowErrors::FrameworkWindowErrors()
{
    const FrameworkDisplay connection;
    const auto setWireToError = setWireToErrorFunction();
    if (connection.display == nullptr || setWireToError == nullptr)
        return;
    // (Setting it again on a connection that has it changes nothing.)
    for (const auto error : {BadWindow, BadPixmap, BadMatch, BadDrawable, BadColor, BadGC})
        setWireToError(connection.display, error, dropError);
}
} // namespace Vantide
