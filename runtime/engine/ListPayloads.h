#pragma once

#include "runtime/foundation/Lists.h"
#include "runtime/foundation/Types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace DSPR {

namespace detail {
struct ListPayloadBlock;
class ListPayloadStorage;
} // namespace detail

// The list a message event carries, read-only and shared between the
// event's copies: copying and dropping one only counts references, so an
// event that carries a list travels through the client queues without
// taking or giving back memory. The last copy to go gives the block back:
// to the engine's pool when the engine took it there (on whichever thread
// that happens), to the heap when a client made it with `make`.
class ListPayload {
public:
    ListPayload() noexcept = default;
    ListPayload(std::nullptr_t) noexcept {}
    ListPayload(const ListPayload& other) noexcept;
    ListPayload(ListPayload&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    ListPayload& operator=(const ListPayload& other) noexcept;
    ListPayload& operator=(ListPayload&& other) noexcept;
    ~ListPayload() { release(); }

    // A payload of its own holding a copy of the values (allocates: for
    // clients, never for the audio thread).
    static ListPayload make(const list& values);

    explicit operator bool() const noexcept { return block_ != nullptr; }
    // Whether this is the last copy alive (any thread; another thread's
    // copy may go at any time, none can appear but through this one).
    bool isSoleHolder() const noexcept;
    const list* get() const noexcept;
    const list& operator*() const noexcept { return *get(); }
    const list* operator->() const noexcept { return get(); }

private:
    friend class ListPayloadPool;
    explicit ListPayload(detail::ListPayloadBlock* block) noexcept : block_(block) {}
    void release() noexcept;

    detail::ListPayloadBlock* block_ = nullptr;
};

// The engine's reserve of list blocks for the lists it sends to clients,
// taken once, before any block runs. Taking a payload copies the values into
// a free block without allocating; when every block is still held by events
// that clients have not drained, or the list is longer than a block holds,
// nothing is taken and the drop is counted. Only the engine's thread takes
// payloads; any thread may give them back. Blocks still held when the pool
// goes keep their memory until their last holder lets go.
class ListPayloadPool {
public:
    static constexpr Index defaultBlocks = 256;
    static constexpr Index defaultValuesPerBlock = 64;

    explicit ListPayloadPool(Index blocks = defaultBlocks, Index valuesPerBlock = defaultValuesPerBlock);
    ~ListPayloadPool();
    ListPayloadPool(const ListPayloadPool&) = delete;
    ListPayloadPool& operator=(const ListPayloadPool&) = delete;

    // A payload holding a copy of the values, or an empty one (counted as a
    // drop) when no block is free or the list does not fit in one.
    ListPayload take(const list& values) noexcept;

    Index getNumBlocks() const noexcept;
    Index getValuesPerBlock() const noexcept;
    // Blocks held by payloads that are still alive (any thread).
    Index getNumBlocksInUse() const noexcept;
    // Lists that could not be taken since the pool was made (any thread).
    std::uint64_t getNumDropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    detail::ListPayloadStorage* storage_;
    Index cursor_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace DSPR
