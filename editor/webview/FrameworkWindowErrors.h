// Keeps from the host the errors that the framework's own display connection
// gets for windows the host destroyed or hid. When a host destroys the window
// that holds the editor, the display destroys the editor's windows with it;
// the framework does not hear of that and goes on drawing in them, placing
// them and at last destroying them, and each such request fails (BadWindow,
// BadDrawable; BadMatch where a window cannot be shown), and so does each on
// what was to be made for them (BadPixmap, BadGC, BadColor). Xlib hands an error
// to the process's one error handler, the host's, which may end the host
// (GTK's does, for any error). On the framework's connection, which only the
// framework of this library uses, those errors are taken before they reach
// it (Xlib's hook of a connection for converting an error) and dropped, as the
// framework's own handler in a program of its own drops every error. Other
// errors reach the host's handler as before. Installed once on a connection,
// for the connection's life. Message thread only.
#pragma once

namespace Vantide {
class FrameworkWindowErrors {
public:
    /** Installs the hook on the framework's connection (where it is not yet). */
    FrameworkWindowErrors();
};
} // namespace Vantide
