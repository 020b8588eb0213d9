/*
 * Shares read-only lists between threads through two levels of atomic counting. Each block counts
 * the payloads holding it, and the pool's storage counts the pool plus its blocks in use. Taking a
 * pooled list claims a block whose count is 0 and adds an owner to the storage; the last payload
 * to let go undoes both. A block made on its own is deleted instead.
 */
#include "runtime/engine/ListPayloads.h"

#include <memory>

namespace DSPR {

namespace detail {

struct ListPayloadBlock {
    // Payloads alive that hold the block; a pooled block with none is free.
    std::atomic<std::int32_t> references{0};
    list values;
    // The pool's storage, or none for a block made on its own.
    ListPayloadStorage* storage = nullptr;
};

// The pool's blocks. Owned by the pool and by every block in use, so that
// payloads may outlive the pool (and the engine).
class ListPayloadStorage {
public:
    // Reserves every block's room up front, so that a later copy of at most valuesPerBlock values
    // needs no memory.
    ListPayloadStorage(Index blocks, Index valuesPerBlock)
        : blocks_(new ListPayloadBlock[blocks]), count_(blocks), valuesPerBlock_(valuesPerBlock)
    {
        for (Index i = 0; i < blocks; ++i) {
            blocks_[i].values.reserve(valuesPerBlock);
            blocks_[i].storage = this;
        }
    }

    void share() noexcept { owners_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept
    {
        // With two blocks in use the count is 3: the pool's end leaves 2, and the payload that
        // frees the second block deletes the storage, blocks included.
        if (owners_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    ListPayloadBlock& block(Index i) noexcept { return blocks_[i]; }
    Index count() const noexcept { return count_; }
    Index valuesPerBlock() const noexcept { return valuesPerBlock_; }

private:
    // Private, so that only release() can end the storage.
    ~ListPayloadStorage() = default;

    std::atomic<std::int64_t> owners_{1};
    std::unique_ptr<ListPayloadBlock[]> blocks_;
    Index count_;
    Index valuesPerBlock_;
};

} // namespace detail

// Payloads -------------------------------------------------------------------------

ListPayload::ListPayload(const ListPayload& other) noexcept : block_(other.block_)
{
    if (block_ != nullptr)
        block_->references.fetch_add(1, std::memory_order_relaxed);
}

ListPayload& ListPayload::operator=(const ListPayload& other) noexcept
{
    if (other.block_ != nullptr)
        other.block_->references.fetch_add(1, std::memory_order_relaxed);
    release();
    block_ = other.block_;
    return *this;
}

ListPayload& ListPayload::operator=(ListPayload&& other) noexcept
{
    // Moving a payload onto itself must not release the block it still holds.
    if (this != &other) {
        release();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

ListPayload ListPayload::make(const list& values)
{
    auto* block = new detail::ListPayloadBlock();
    block->values = values;
    block->references.store(1, std::memory_order_relaxed);
    return ListPayload(block);
}

const list* ListPayload::get() const noexcept { return block_ != nullptr ? &block_->values : nullptr; }

bool ListPayload::isSoleHolder() const noexcept { return block_ != nullptr && block_->references.load(std::memory_order_acquire) == 1; }

void ListPayload::release() noexcept
{
    detail::ListPayloadBlock* block = block_;
    block_ = nullptr;
    // Only the holder that takes the count from 1 to 0 goes on. Acquire and release ordering makes
    // the other holders' accesses finish before the block is reused or deleted.
    if (block == nullptr || block->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (block->storage == nullptr)
        delete block;
    else
        block->storage->release(); // the block is free again
}

// The pool ------------------------------------------------------------------------

ListPayloadPool::ListPayloadPool(Index blocks, Index valuesPerBlock) : storage_(new detail::ListPayloadStorage(blocks, valuesPerBlock)) {}

ListPayloadPool::~ListPayloadPool() { storage_->release(); }

ListPayload ListPayloadPool::take(const list& values) noexcept
{
    const Index n = storage_->count();
    if (values.length() <= storage_->valuesPerBlock()) {
        // Tries each block at most once, starting after the last one tried: with 4 blocks and the
        // cursor at 3, the order is 3, 0, 1, 2. A pool of no blocks falls through to the drop.
        for (Index tried = 0; tried < n; ++tried) {
            detail::ListPayloadBlock& block = storage_->block(cursor_);
            cursor_ = cursor_ + 1 < n ? cursor_ + 1 : 0;
            std::int32_t free = 0;
            // Acquire: the last holder's reads of the old values are done.
            if (block.references.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
                // This owner is given back by the payload's final release, so the storage outlives
                // the block's use.
                storage_->share();
                block.values = values; // fits: no allocation
                return ListPayload(&block);
            }
        }
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return ListPayload();
}

Index ListPayloadPool::getNumBlocks() const noexcept { return storage_->count(); }
Index ListPayloadPool::getValuesPerBlock() const noexcept { return storage_->valuesPerBlock(); }

Index ListPayloadPool::getNumBlocksInUse() const noexcept
{
    // A snapshot: other threads may free blocks while the loop counts.
    Index used = 0;
    for (Index i = 0; i < storage_->count(); ++i)
        used += storage_->block(i).references.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    return used;
}

} // namespace DSPR
