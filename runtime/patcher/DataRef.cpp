/*
 * Manages blocks of sample memory and the typed views that read them as interleaved frames. A
 * DataRef holds the bytes, their recorded and requested sizes and the channel count; a view turns
 * frames and channels into bytes, asks the ref for memory, then caches the pointer and counts.
 * Usually requestSize records a wish and allocateIfNeeded fulfils it later, while setSize and
 * setChannels act at once. Views do not own their ref, so it must outlive them, and
 * updateCachedSize must follow a change of the block made elsewhere.
 */
#include "runtime/patcher/DataRef.h"

#include "runtime/foundation/Platform.h"

#include <cstdio>
#include <limits>

namespace DSPR {

namespace {

// Null stays null, so an unset text remains distinct from an empty one. The caller owns the result
// and must free it through the platform, as freeText does.
char* copyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    PlatformInterface& platform = Platform::instance();
    const std::size_t n = platform.strlen(text);
    char* copy = static_cast<char*>(platform.malloc(n + 1));
    if (copy == nullptr)
        throw std::bad_alloc();
    platform.memcpy(copy, text, n + 1);
    return copy;
}

void freeText(char*& text) noexcept
{
    if (text != nullptr)
        Platform::instance().free(text);
    text = nullptr;
}

// frames x channels x sampleBytes, or false when it does not fit in a size.
bool byteCount(Index frames, Index channels, Index sampleBytes, Index& bytes) noexcept
{
    // Dividing the limit avoids a product that wraps before it can be tested. 480 frames of 2
    // channels at 8 bytes give 960 samples and 7680 bytes. On false, bytes is left untouched.
    const Index limit = std::numeric_limits<std::size_t>::max();
    if (channels != 0 && frames > limit / channels)
        return false;
    const Index samples = frames * channels;
    if (samples > limit / sampleBytes)
        return false;
    bytes = samples * sampleBytes;
    return true;
}

} // namespace

DataRef::DataRef(const char* name, bool internal, const char* file, const char* tag) : internal_(internal)
{
    try {
        name_ = copyText(name);
        file_ = copyText(file);
        tag_ = copyText(tag);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so texts already
        // copied are freed here; those not reached are still null.
        destroy();
        throw;
    }
}

DataRef::DataRef(DataRef&& other) noexcept { moveFrom(other); }

DataRef& DataRef::operator=(DataRef&& other) noexcept
{
    if (this != &other) {
        destroy();
        moveFrom(other);
    }
    return *this;
}

DataRef::~DataRef() { destroy(); }

// Overwrites the fields without freeing what they held, so this object must be empty: newly
// constructed, or just passed through destroy. The source is left without memory or texts, and its
// destructor then frees nothing.
void DataRef::moveFrom(DataRef& other) noexcept
{
    name_ = other.name_;
    file_ = other.file_;
    tag_ = other.tag_;
    size_ = other.size_;
    requestedSize_ = other.requestedSize_;
    data_ = other.data_;
    touched_ = other.touched_;
    owned_ = other.owned_;
    freshlyZeroed_ = other.freshlyZeroed_;
    internal_ = other.internal_;
    allocationFailed_ = other.allocationFailed_;
    index_ = other.index_;
    type_ = other.type_;

    other.name_ = other.file_ = other.tag_ = nullptr;
    other.data_ = nullptr;
    other.size_ = other.requestedSize_ = 0;
    other.owned_ = other.freshlyZeroed_ = other.touched_ = other.allocationFailed_ = false;
    other.index_ = -1;
    other.type_ = DataType();
}

void DataRef::destroy() noexcept
{
    releaseData();
    freeText(name_);
    freeText(file_);
    freeText(tag_);
}

void DataRef::setName(const char* name)
{
    // Copied before the old text is freed, so passing the current name works and a failed copy
    // leaves it in place. setFile and setTag keep the same order.
    char* copy = copyText(name);
    freeText(name_);
    name_ = copy;
}

void DataRef::setFile(const char* file)
{
    char* copy = copyText(file);
    freeText(file_);
    file_ = copy;
}

void DataRef::setTag(const char* tag)
{
    char* copy = copyText(tag);
    freeText(tag_);
    tag_ = copy;
}

bool DataRef::allocate(Index bytes)
{
    if (bytes == 0)
        return true;
    // The comparison is with the recorded size, not the block's real capacity. After shrinking
    // from 100 to 40 bytes, asking for 80 takes a new block and carries over only the 40 recorded
    // bytes.
    if (bytes > size_ || !owned_) {
        PlatformInterface& platform = Platform::instance();
        char* block = static_cast<char*>(platform.calloc(static_cast<std::size_t>(bytes), 1));
        if (block == nullptr) {
            reportAllocationFailure(bytes);
            return false;
        }
        if (owned_ && data_ != nullptr) {
            // The rest of the block is still zero from calloc: growing from 64 to 100 bytes keeps
            // 64 and leaves 36 zeroed. Contents that were not owned are not carried over.
            platform.memcpy(block, data_, static_cast<std::size_t>(size_));
            platform.free(data_);
            freshlyZeroed_ = false;
        } else {
            freshlyZeroed_ = true;
        }
        data_ = block;
        owned_ = true;
    }
    size_ = bytes;
    allocationFailed_ = false;
    return true;
}

bool DataRef::reallocateZeroed(Index bytes)
{
    if (bytes == 0)
        return true;
    PlatformInterface& platform = Platform::instance();
    char* block = static_cast<char*>(platform.calloc(static_cast<std::size_t>(bytes), 1));
    if (block == nullptr) {
        reportAllocationFailure(bytes);
        return false;
    }
    // Released only once the new block exists, so a failure above leaves the old one usable.
    releaseData();
    data_ = block;
    size_ = bytes;
    owned_ = true;
    freshlyZeroed_ = true;
    allocationFailed_ = false;
    return true;
}

void DataRef::setExternalData(char* data, Index bytes, const DataType& type) noexcept
{
    // When the same pointer comes back it must not be freed, or data_ would point to released
    // memory.
    if (data != data_)
        releaseData();
    data_ = data;
    size_ = bytes;
    type_ = type;
    owned_ = false;
    freshlyZeroed_ = false;
}

// The requested size and the type stay, so a view's allocateIfNeeded can later take memory again.
void DataRef::releaseData() noexcept
{
    if (owned_ && data_ != nullptr)
        Platform::instance().free(data_);
    data_ = nullptr;
    size_ = 0;
    owned_ = false;
}

void DataRef::clear() noexcept
{
    if (data_ != nullptr)
        Platform::instance().memset(data_, 0, static_cast<std::size_t>(size_));
}

void DataRef::reportAllocationFailure(Index bytes)
{
    // Set here rather than in the allocators, because views also call this directly when a byte
    // count does not fit and no allocation was tried.
    allocationFailed_ = true;
    char message[256];
    std::snprintf(message, sizeof(message), "data ref \"%s\": could not allocate %llu bytes; the old memory is kept",
        name_ != nullptr ? name_ : "", static_cast<unsigned long long>(bytes));
    Platform::instance().printErrorMessage(message);
}

// Views ----------------------------------------------------------------------

template <typename T, typename R>
DataView<T, R>::DataView(R* ref) : dataRef_(ref)
{
    if (ref == nullptr)
        return;
    DataType& type = ref->getType();
    frameCount_ = ref->getSize() / sizeof(T);
    if (type.type != DataType::Untyped) {
        channelCount_ = type.channels;
        data_ = reinterpret_cast<T*>(ref->getData());
        // 7680 bytes of double in 2 channels are 7680 / 8 / 2 = 480 frames. Zero channels would
        // divide by zero, hence the test.
        frameCount_ = channelCount_ == 0 ? 0 : ref->getSize() / sizeof(T) / channelCount_;
    } else {
        // The first view on an untyped ref stamps its own sample type on it. With no channels
        // known yet, the view reports 0 frames until a channel count is set.
        type.type = sizeof(T) == sizeof(float) ? DataType::Float32AudioBuffer : DataType::Float64AudioBuffer;
        type.channels = 0;
        type.samplerate = 44100;
        frameCount_ = 0;
        channelCount_ = 0;
        data_ = reinterpret_cast<T*>(ref->getData());
    }
}

template <typename T, typename R>
DataView<T, R>::~DataView() = default;

template <typename T, typename R>
void DataView<T, R>::requestSize(Index frames, Index channels) noexcept
{
    if (dataRef_ == nullptr)
        return;
    Index bytes = 0;
    if (!byteCount(frames, channels, sizeof(T), bytes))
        bytes = std::numeric_limits<Index>::max();
    if (bytes > dataRef_->getRequestedSize())
        dataRef_->setRequestedSize(bytes);
    requestedChannels_ = channels;
}

template <typename T, typename R>
void DataView<T, R>::updateCachedSize() noexcept
{
    if (dataRef_ == nullptr)
        return;
    channelCount_ = dataRef_->getType().channels;
    data_ = reinterpret_cast<T*>(dataRef_->getData());
    frameCount_ = channelCount_ == 0 ? 0 : (dataRef_->getSize() / sizeof(T)) / channelCount_;
}

template <typename T, typename R>
InterleavedAudioBuffer<T, R>* InterleavedAudioBuffer<T, R>::allocateIfNeeded()
{
    R* ref = this->dataRef_;
    if (ref == nullptr || this->requestedChannels_ == 0)
        return this;
    // Samples interleaved for the old channel count would land in wrong frames and channels under
    // the new one. They are zeroed first because allocate keeps or copies existing contents.
    if (this->channelCount_ != 0 && this->channelCount_ != this->requestedChannels_)
        ref->clear();
    ref->getType().channels = this->requestedChannels_;
    this->updateCachedSize();
    if (ref->getRequestedSize() > 0)
        ref->allocate(ref->getRequestedSize());
    // Needed again because allocate may have replaced the block and changed its size, which leaves
    // the pointer cached above stale.
    this->updateCachedSize();
    return this;
}

template <typename T, typename R>
InterleavedAudioBuffer<T, R>* InterleavedAudioBuffer<T, R>::setSize(Index frames)
{
    R* ref = this->dataRef_;
    if (ref == nullptr)
        return this;
    Index bytes = 0;
    // The current channel count is used, so on a new untyped view setChannels must come first:
    // with 0 channels the byte count is 0 and nothing is allocated.
    if (!byteCount(frames, this->channelCount_, sizeof(T), bytes)) {
        ref->reportAllocationFailure(std::numeric_limits<Index>::max());
        return this;
    }
    ref->setRequestedSize(bytes);
    if (bytes > 0)
        ref->allocate(bytes);
    this->updateCachedSize();
    return this;
}

template <typename T, typename R>
InterleavedAudioBuffer<T, R>* InterleavedAudioBuffer<T, R>::setChannels(Index channels)
{
    R* ref = this->dataRef_;
    if (ref == nullptr || channels == this->channelCount_)
        return this;
    Index bytes = 0;
    // The frame count is kept: 480 frames of double going from 2 channels to 1 need 3840 bytes
    // instead of 7680. With 0 frames only the channel count is recorded, for a later setSize to
    // use.
    if (!byteCount(this->frameCount_, channels, sizeof(T), bytes)) {
        ref->reportAllocationFailure(std::numeric_limits<Index>::max());
        return this;
    }
    // The contents are lost. The new block is taken before the old one goes,
    // so that a failed allocation leaves the data ref as it was.
    if (bytes > 0) {
        if (!ref->reallocateZeroed(bytes))
            return this;
    } else {
        ref->releaseData();
    }
    // Changed only after the allocation succeeded, so a failure leaves the channel count matching
    // the old block.
    ref->getType().channels = channels;
    ref->setRequestedSize(bytes);
    this->updateCachedSize();
    return this;
}

// The member templates are defined in this source file and the header declares these instances
// extern, so a view of another sample type must be instantiated here too or it will not link.
template class DataView<double, DataRef>;
template class InterleavedAudioBuffer<double, DataRef>;
template class DataView<float, DataRef>;
template class InterleavedAudioBuffer<float, DataRef>;

template <typename T>
SampleBuffer<T>::~SampleBuffer() = default;

template <typename T>
SampleBuffer<T>* SampleBuffer<T>::allocateIfNeeded()
{
    // The base does the work and returns this same object; the override only narrows the return
    // type, so that the result can be assigned to a DataViewRef of SampleBuffer. The qualified
    // name prevents a virtual call back into this function.
    InterleavedAudioBuffer<T, DataRef>::allocateIfNeeded();
    return this;
}

template <typename T>
SampleBuffer<T>* SampleBuffer<T>::setSize(Index frames)
{
    InterleavedAudioBuffer<T, DataRef>::setSize(frames);
    return this;
}

template <typename T>
SampleBuffer<T>* SampleBuffer<T>::setChannels(Index channels)
{
    InterleavedAudioBuffer<T, DataRef>::setChannels(channels);
    return this;
}

template class SampleBuffer<double>;
template class SampleBuffer<float>;

} // namespace DSPR
