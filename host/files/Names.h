// A name as the bytes it was given, and how names, sizes and reasons read in
// a message: a name is never decoded, it goes from the command line to the
// system as given and into a message only through `shown`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>

namespace vantide::host {

// `name` (any bytes) for a message on one line: printable UTF-8 as it is; a
// backslash, control characters, line and paragraph separators and bytes
// that are no UTF-8 as \\, \n, \t or \xHH, so that no name splits a line and
// two names never look alike.
std::string shown(const std::string& name);

// A name as its bytes, given on the command line or read from the system: it
// goes to the system as it is and into a message only through `shown`, so
// that no message prints a name as it is (it has no text of its own).
class Name {
public:
    Name() = default;
    explicit Name(std::string bytes) : raw(std::move(bytes)) {}
    // Its bytes, for the system and for what the name itself tells (its
    // extension, its first character).
    const std::string& bytes() const { return raw; }
    bool empty() const { return raw.empty(); }
    // The name after its last slash.
    Name last() const { return Name(raw.substr(raw.rfind('/') + 1)); }

private:
    std::string raw;
};

// `name` for a message (see above).
std::string shown(const Name& name);

// The path of `name` in the folder whose path is `folderPath`.
std::string pathIn(const std::string& folderPath, const std::string& name);

// Whether `text` is UTF-8 as the standard defines it: no overlong form, no
// surrogate, nothing past U+10FFFF.
bool isUtf8(const std::string& text);

// The longest start of `text` of at most `bytes` bytes that cuts no UTF-8
// character in two.
std::string cutBetweenCharacters(const std::string& text, std::size_t bytes);

// `bytes` for the user ("2.20 GB", "16.0 MB", "512 bytes"), in units of 1024.
std::string sizeText(std::int64_t bytes);

// The user `user` for a message: "nobody (uid 65534)", or "uid 1234" where
// the system knows no name for it.
std::string userText(uid_t user);
// The group `group` for a message: "audio (gid 29)", or "gid 1234".
std::string groupText(gid_t group);

// `error` (an errno value) in the user's words.
std::string reasonText(int error);

} // namespace vantide::host
