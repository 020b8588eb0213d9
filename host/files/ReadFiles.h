// A file to read, opened as found (see locate) without waiting on what is
// no regular file.
#pragma once

#include "host/files/Sameness.h"

#include <cstdint>
#include <string>

namespace vantide::host {

// A file opened to read when it is a regular file, without waiting: a named
// pipe or a device never holds the open up. `error` is the errno value of a
// failure; `notAFile` says what stands there instead of a file (see
// whatIsNotAFile). `size` and `identity` are the file's when opened; `path`
// is the name's, shown for messages. Closes the file with it.
class OpenedFile {
public:
    OpenedFile() = default;
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    ~OpenedFile();
    // Gives the descriptor away: the caller closes it.
    int release();

    int descriptor = -1;
    int error = 0;
    std::string refused; // a link on the way this user does not follow (see linkRefused)
    std::string notAFile;
    std::int64_t size = 0;
    FileIdentity identity;
    std::string path;
    // Why it could not be opened, in the user's words.
    std::string why() const;
};
OpenedFile openToRead(const Located& located);

} // namespace vantide::host
