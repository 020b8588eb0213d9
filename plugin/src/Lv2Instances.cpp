/*
 * Keeps a map from LV2 instance handles to their processors, guarded by one mutex. aboutToMake
 * empties the per-thread slot that the creation hook fills; the instance must then be made on that
 * same thread, after which made takes the processor from the slot and files it under the handle
 * until gone erases it.
 */
#include "Lv2Instances.h"

#include "CustomAudioProcessor.h"
#include "PluginEntry.h"

#include <map>
#include <mutex>

namespace {

struct Record {
    std::mutex mutex;
    std::map<void*, CustomAudioProcessor*> processors;
};

Record& record()
{
    static Record r;
    return r;
}

} // namespace

void Vantide::Lv2Instances::aboutToMake() noexcept { takeProcessorMadeOnThisThread(); }

bool Vantide::Lv2Instances::made(void* handle) noexcept
{
    CustomAudioProcessor* processor = takeProcessorMadeOnThisThread();
    // Having nothing to file counts as success; false is kept for an insertion that threw.
    if (handle == nullptr || processor == nullptr)
        return true;
    try {
        const std::lock_guard<std::mutex> lock(record().mutex);
        // A handle value that is used again replaces its old entry instead of keeping a stale
        // processor.
        record().processors.insert_or_assign(handle, processor);
        return true;
    } catch (...) {
        return false;
    }
}

void Vantide::Lv2Instances::activated(void* handle) noexcept
{
    // The lock is already released when reset runs, so a slow reset does not hold up lookups for
    // other instances.
    auto* processor = processorOf(handle);
    if (processor == nullptr)
        return;
    try {
        processor->reset();
    } catch (...) {
        // Nothing may reach the host; the blocks that follow clear a patch
        // that fails as they run it.
    }
}

void Vantide::Lv2Instances::gone(void* handle) noexcept
{
    const std::lock_guard<std::mutex> lock(record().mutex);
    record().processors.erase(handle);
}

CustomAudioProcessor* Vantide::Lv2Instances::processorOf(void* handle) noexcept
{
    const std::lock_guard<std::mutex> lock(record().mutex);
    const auto found = record().processors.find(handle);
    return found != record().processors.end() ? found->second : nullptr;
}
