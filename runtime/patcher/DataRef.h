#pragma once

#include "runtime/foundation/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace DSPR {

struct DataType {
    enum Type : std::int32_t {
        Untyped = 0,
        Float32AudioBuffer = 1,
        Float64AudioBuffer = 2,
    };
    Type type = Untyped;
    Index channels = 0;
    SampleRate samplerate = 0;
};

// A named block of sample memory owned by the patcher object that declares
// it. Its texts live in platform memory; its block comes from the platform's
// calloc and is freed by it when owned.
class DataRef {
public:
    DataRef() noexcept = default;
    DataRef(const char* name, bool internal, const char* file = nullptr, const char* tag = nullptr);
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
    DataRef(DataRef&& other) noexcept;
    DataRef& operator=(DataRef&& other) noexcept;
    ~DataRef();

    void setName(const char* name);
    const char* getName() const noexcept { return name_; }
    void setFile(const char* file);
    const char* getFile() const noexcept { return file_; }
    void setTag(const char* tag);
    const char* getTag() const noexcept { return tag_; }

    void setInternal(bool internal) noexcept { internal_ = internal; }
    bool isInternal() const noexcept { return internal_; }
    void setIndex(DataRefIndex index) noexcept { index_ = index; }
    DataRefIndex getIndex() const noexcept { return index_; }
    void setTouched(bool touched) noexcept { touched_ = touched; }
    bool isTouched() const noexcept { return touched_; }
    bool isOwned() const noexcept { return owned_; }
    bool isFreshlyZeroed() const noexcept { return freshlyZeroed_; }

    DataType& getType() noexcept { return type_; }
    const DataType& getType() const noexcept { return type_; }
    void setType(const DataType& type) noexcept { type_ = type; }

    // Size of the block in bytes as last recorded, and the size asked for.
    Index getSize() const noexcept { return size_; }
    Index getRequestedSize() const noexcept { return requestedSize_; }
    void setRequestedSize(Index bytes) noexcept { requestedSize_ = bytes; }
    char* getData() noexcept { return data_; }
    const char* getData() const noexcept { return data_; }

    // Brings the block to `bytes` (above 0): a new zeroed block when it is
    // larger than the recorded size or the block is not owned, the old owned
    // contents copied over; otherwise the block is kept. The recorded size
    // becomes `bytes`. When the memory cannot be had, nothing changes, the
    // failure is reported and the result is false.
    bool allocate(Index bytes);
    // Replaces the block by a new zeroed one of `bytes` (above 0); the old
    // contents are lost. When the memory cannot be had, nothing changes, the
    // failure is reported and the result is false.
    bool reallocateZeroed(Index bytes);
    // Installs a block handed in from outside (not owned); an owned block
    // held before is freed.
    void setExternalData(char* data, Index bytes, const DataType& type) noexcept;
    // Frees an owned block and leaves the data ref without memory.
    void releaseData() noexcept;
    // Clears the block over its recorded size.
    void clear() noexcept;
    // True after an allocation that failed, until one succeeds.
    bool hasAllocationFailed() const noexcept { return allocationFailed_; }
    // Records and reports a size that could not be had.
    void reportAllocationFailure(Index bytes);

private:
    void moveFrom(DataRef& other) noexcept;
    void destroy() noexcept;

    char* name_ = nullptr;
    char* file_ = nullptr;
    char* tag_ = nullptr;
    Index size_ = 0;
    Index requestedSize_ = 0;
    char* data_ = nullptr;
    bool touched_ = false;
    bool owned_ = false;
    bool freshlyZeroed_ = false;
    bool internal_ = false;
    bool allocationFailed_ = false;
    DataRefIndex index_ = -1;
    DataType type_;
};

// Several data refs held as one value.
class MultiDataRef {
public:
    MultiDataRef() = default;
    MultiDataRef(MultiDataRef&&) noexcept = default;
    MultiDataRef& operator=(MultiDataRef&&) noexcept = default;

    void add(DataRef&& ref) { refs_.push_back(std::move(ref)); }
    Index size() const noexcept { return refs_.size(); }
    DataRef& operator[](Index i) { return refs_.at(i); }

private:
    std::vector<DataRef> refs_;
};

// A reference-counted view of one data ref as interleaved frames of T. The
// count starts at 1 for the holder that created the view.
template <typename T, typename R>
class DataView {
public:
    explicit DataView(R* ref);
    virtual ~DataView();

    void retain() noexcept { ++refCount_; }
    // Drops one reference; the view deletes itself at 0.
    void release() noexcept
    {
        if (--refCount_ == 0)
            delete this;
    }
    std::int32_t getRefCount() const noexcept { return refCount_; }

    Index getSize() const noexcept { return frameCount_; }
    Index getChannels() const noexcept { return channelCount_; }
    T* getData() const noexcept { return data_; }
    R* getDataRef() const noexcept { return dataRef_; }
    Index getRequestedChannels() const noexcept { return requestedChannels_; }

    // Records the size the owner wants before any memory exists: the data
    // ref's requested size grows to frames x channels samples (it is never
    // lowered) and the view remembers the channel count. Nothing is allocated.
    void requestSize(Index frames, Index channels) noexcept;

    virtual void updateCachedSize() noexcept;
    virtual DataView* allocateIfNeeded() = 0;
    virtual DataView* setSize(Index frames) = 0;
    virtual DataView* setChannels(Index channels) = 0;

protected:
    std::int32_t refCount_ = 1;
    Index frameCount_ = 0;
    R* dataRef_ = nullptr;
    Index requestedChannels_ = 0;
    Index channelCount_ = 0;
    T* data_ = nullptr;
};

template <typename T, typename R>
class InterleavedAudioBuffer : public DataView<T, R> {
public:
    explicit InterleavedAudioBuffer(R* ref) : DataView<T, R>(ref) {}
    ~InterleavedAudioBuffer() override = default;

    InterleavedAudioBuffer* allocateIfNeeded() override;
    InterleavedAudioBuffer* setSize(Index frames) override;
    InterleavedAudioBuffer* setChannels(Index channels) override;

    // Reads sample `frame` of `channel`; 0 outside the view or without memory.
    T getSample(Index channel, Index frame) const noexcept
    {
        if (this->data_ == nullptr || channel >= this->channelCount_ || frame >= this->frameCount_)
            return T(0);
        return this->data_[frame * this->channelCount_ + channel];
    }
};

extern template class DataView<double, DataRef>;
extern template class InterleavedAudioBuffer<double, DataRef>;
extern template class DataView<float, DataRef>;
extern template class InterleavedAudioBuffer<float, DataRef>;

// The view the patch's delay lines keep on their data refs, in double
// (Float64Buffer) or single precision (Float32Buffer).
template <typename T>
class SampleBuffer : public InterleavedAudioBuffer<T, DataRef> {
public:
    explicit SampleBuffer(DataRef* ref) : InterleavedAudioBuffer<T, DataRef>(ref) {}
    ~SampleBuffer() override;

    SampleBuffer* allocateIfNeeded() override;
    SampleBuffer* setSize(Index frames) override;
    SampleBuffer* setChannels(Index channels) override;
};

extern template class SampleBuffer<double>;
extern template class SampleBuffer<float>;

using Float64Buffer = SampleBuffer<double>;
using Float32Buffer = SampleBuffer<float>;

// Shared ownership of one view through the view's own count.
template <typename T, typename V>
class DataViewRef {
public:
    DataViewRef() noexcept = default;
    // Adopts a newly created view (its count of 1 becomes this holder's).
    explicit DataViewRef(V* adopted) noexcept : view_(adopted) {}
    DataViewRef(const DataViewRef& other) noexcept : view_(other.view_)
    {
        if (view_ != nullptr)
            view_->retain();
    }
    DataViewRef(DataViewRef&& other) noexcept : view_(other.view_) { other.view_ = nullptr; }
    DataViewRef& operator=(const DataViewRef& other) noexcept
    {
        assign(other.view_);
        return *this;
    }
    DataViewRef& operator=(DataViewRef&& other) noexcept
    {
        if (this != &other) {
            V* old = view_;
            view_ = other.view_;
            other.view_ = nullptr;
            if (old != nullptr)
                old->release();
        }
        return *this;
    }
    // Takes a reference on a view that someone else already holds (the view
    // a sizing operation returns) and releases the one held before.
    DataViewRef& operator=(V* shared) noexcept
    {
        assign(shared);
        return *this;
    }
    ~DataViewRef()
    {
        if (view_ != nullptr)
            view_->release();
    }

    V* operator->() const noexcept { return view_; }
    V& operator*() const noexcept { return *view_; }
    V* get() const noexcept { return view_; }
    explicit operator bool() const noexcept { return view_ != nullptr; }

private:
    void assign(V* v) noexcept
    {
        if (v == view_)
            return;
        if (v != nullptr)
            v->retain();
        V* old = view_;
        view_ = v;
        if (old != nullptr)
            old->release();
    }

    V* view_ = nullptr;
};

using Float64BufferRef = DataViewRef<double, Float64Buffer>;
using Float32BufferRef = DataViewRef<float, Float32Buffer>;

} // namespace DSPR
