// Steps that give an object a name: never over another object where the
// file system lets the run avoid it, and each saying why it failed.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vantide::host {

// Whether a rename flag failed with `error` because the file system has none.
bool renameUnsupported(int error);

// Renames `from` to `to` in the folder open as `folder` with the flag that
// never replaces a name: 0 or an errno value (see renameUnsupported).
int renameNeverReplacing(int folder, const std::string& from, const std::string& to);

// Renames `from` to `to` in the folder open as `folder` after a check that
// nothing has the name `to` (and that `from` holds `object`, where given),
// for a file system without the flag: the moment between is left open. 0 or
// an errno value (EEXIST: taken; ENOENT: `from` holds no longer `object`).
int renameAfterCheck(int folder, const std::string& from, const std::string& to, const struct stat* object = nullptr);

// Renames `from` to `to` in the folder open as `folder` only where nothing
// has the name `to`: with the rename flag, or, where the file system has
// none, after a check (see renameAfterCheck). 0 or an errno value.
int renameWithoutReplacing(int folder, const std::string& from, const std::string& to, const struct stat* object = nullptr);

// Gives the open, nameless file `fd` the name `name` in the folder open as
// `folder` (never over another object); 0 or an errno value.
int linkName(int fd, int folder, const std::string& name);

} // namespace vantide::host
