// The frames the editor and its web-view helper process exchange over one
// stream socket. Plain C++ so that both sides (the helper has no framework)
// use the same code.
//
// A frame is a 4-byte little-endian length (of what follows), a kind byte and
// the kind's fields: numbers as 4- or 8-byte little-endian values, texts and
// byte strings as a 4-byte length and the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vantide::HelperChannel {
enum class Kind : std::uint8_t {
    // editor to helper
    bootstrap = 1,     // text: the script every page runs first
    load = 2,          // text: address
    evaluate = 3,      // text: script
    resourceReply = 4, // u32 request id, u8 found, text MIME type, bytes
    quit = 5,
    // helper to editor
    ready = 64,             // u64: X window id of the helper's plug
    pageMessage = 65,       // text: what the page posted
    resourceRequest = 66,   // u32 request id, text path
    pageLoaded = 67,        // text: address
    navigationRefused = 68, // text: the address the view did not go to
    drawn = 69              // u32 width, u32 height: the page has drawn a frame at this size of the view, in pixels
};

/** Frames larger than this are refused (the largest page file is far smaller). */
constexpr std::uint32_t maximumFrameLength = 64u * 1024u * 1024u;

class Writer {
public:
    explicit Writer(Kind kind)
    {
        bytes.resize(4);
        bytes.push_back(static_cast<std::uint8_t>(kind));
    }

    Writer& u8(std::uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    Writer& u32(std::uint32_t v) { return little(v, 4); }
    Writer& u64(std::uint64_t v) { return little(v, 8); }
    Writer& text(const std::string& s) { return data(s.data(), s.size()); }
    Writer& data(const void* p, std::size_t n)
    {
        u32(static_cast<std::uint32_t>(n));
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }

    /** The finished frame, length in front. */
    std::vector<std::uint8_t> finish()
    {
        const auto length = static_cast<std::uint32_t>(bytes.size() - 4);
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
        return std::move(bytes);
    }

private:
    Writer& little(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }

    std::vector<std::uint8_t> bytes;
};

/** Reads the fields of one frame's body; a read past the end sets `failed`. */
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : pos(p), end(p + n) {}

    bool failed = false;

    std::uint8_t u8() { return static_cast<std::uint8_t>(little(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
    std::uint64_t u64() { return little(8); }
    std::string text()
    {
        const auto n = u32();
        if (failed || static_cast<std::size_t>(end - pos) < n)
            return fail(), std::string();
        std::string s(reinterpret_cast<const char*>(pos), n);
        pos += n;
        return s;
    }

private:
    void fail()
    {
        failed = true;
        pos = end;
    }

    std::uint64_t little(int n)
    {
        if (end - pos < n)
            return fail(), 0;
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(pos[i]) << (8 * i);
        pos += n;
        return v;
    }

    const std::uint8_t* pos;
    const std::uint8_t* end;
};

/** Collects bytes as they arrive and hands out whole frames. */
class FrameBuffer {
public:
    struct Frame {
        Kind kind;
        std::vector<std::uint8_t> body;
    };

    void append(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        pending.insert(pending.end(), b, b + n);
    }

    /** The next whole frame; nothing while it is incomplete. Sets `broken`
        (and hands out nothing more) for a frame that cannot be right. */
    std::optional<Frame> next()
    {
        if (broken || pending.size() - start < 4)
            return std::nullopt;
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(pending[start + static_cast<std::size_t>(i)]) << (8 * i);
        if (length < 1 || length > maximumFrameLength) {
            broken = true;
            return std::nullopt;
        }
        if (pending.size() - start - 4 < length)
            return std::nullopt;
        Frame frame{static_cast<Kind>(pending[start + 4]),
            std::vector<std::uint8_t>(pending.begin() + static_cast<std::ptrdiff_t>(start + 5),
                pending.begin() + static_cast<std::ptrdiff_t>(start + 4 + length))};
        start += 4 + length;
        if (start == pending.size()) {
            pending.clear();
            start = 0;
        }
        return frame;
    }

    bool broken = false;

private:
    std::vector<std::uint8_t> pending;
    std::size_t start = 0;
};
} // namespace Vantide::HelperChannel
