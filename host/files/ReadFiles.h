// A file to read, opened as found (see locate) without waiting on what is
// no regular file.
#pragma once

#include "host/base/Descriptor.h"
#include "host/files/FileIdentity.h"

#include <cstdint>
#include <string>

namespace vantide::host {

// A file opened to read when it is a regular file, without waiting: a named
// pipe or a device never holds the open up. The error (see Unreached) says
// why it could not be opened; `notAFile` says what stands there instead of a
// file (see whatIsNotAFile). `size` and `identity` are the file's when
// opened; `path` is the name's, shown for messages. Closes the file with it,
// unless its descriptor was taken away.
struct OpenedFile : Unreached {
    Descriptor descriptor;
    std::string notAFile;
    std::int64_t size = 0;
    FileIdentity identity;
    std::string path;
};
OpenedFile openToRead(const Located& located);

} // namespace vantide::host
