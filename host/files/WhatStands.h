// What stands at a name, told by its type: one object is one device, inode
// and type, and a message says what kind of object stands where. Nothing here
// opens what it looks at but openAsSeen, which opens only the object seen; a
// link at a name is looked at, never followed.
#pragma once

#include "host/base/Descriptor.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vantide::host {

// One object by its device and inode, and of one type: an inode number is
// one object's only while that object is held open (the file replaced is
// held from its check, see HeldFile), and the type tells a new object at
// once wherever one is compared with a number no longer held.
bool sameObject(const struct stat& a, const struct stat& b);

// The kinds of object a name may hold.
enum class Kind { nothing, file, folder, link, pipe, socket, device };

// The kind of an object of mode `mode`.
Kind kindOf(mode_t mode);

// What stands at a name, looked at once (a link there not followed).
struct Standing {
    Kind kind = Kind::nothing;
    struct stat status {};
    // Whether it is `object`.
    bool is(const struct stat& object) const { return kind != Kind::nothing && sameObject(status, object); }
};
// What stands at `name` in the folder open as `folder` now (a link there
// not followed); nothing where `name` is empty.
Standing standing(int folder, const std::string& name);

// A kind in a message's words: "nothing", "a file", "a folder", "a link",
// "a named pipe", "a socket", "a device".
std::string described(Kind kind);

// What a file of mode `mode` is when it is no regular file ("a folder", "a
// named pipe (fifo), not a file", ...), or an empty text for a regular file.
std::string whatIsNotAFile(mode_t mode);

// The immutable and append-only attributes (STATX_ATTR_*) of `name` in the
// folder open as `folder` ("" for the folder itself), read without opening
// it; 0 where the file system reports none.
std::uint64_t inodeLocks(int folder, const std::string& name);

// Whether the objects open as `fd` and `other` are on one file system and
// one mount of it (another mount of the same file system shows its device
// too, and a folder mounted at a name is on no mount of its folder's).
bool onOneMount(int fd, int other);

// Whether `name` in the folder open as `folder` holds `object` now (a link
// there not followed).
bool holds(int folder, const std::string& name, const struct stat& object);

// The object at `name` in the folder open as `folder`, opened with `flags`
// (never following a link, never blocking on a pipe, never taking a
// terminal) only where it is the object `seen`: its descriptor, or none
// with errno set (ESTALE where another object stands there now).
Descriptor openAsSeen(int folder, const std::string& name, const struct stat& seen, int flags);

} // namespace vantide::host
