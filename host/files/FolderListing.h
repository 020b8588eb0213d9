// The names in a folder, as the system lists them: the one way the render
// tool reads a folder's entries.
#pragma once

#include <functional>
#include <string>

namespace vantide::host {

// Calls `each` with the name of every entry of the folder open as `folder`
// (by any descriptor, O_PATH too) but "." and "..", in the order the system
// lists them, until `each` returns false. False where the folder cannot be
// opened to be listed (then `each` is never called).
bool listFolder(int folder, const std::function<bool(const std::string&)>& each);

} // namespace vantide::host
