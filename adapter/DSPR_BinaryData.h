// Named files the runtime's host adapter can be given along with a patch
// description ("externalDataRefs"). Self-contained, so that the runtime can
// take it over as it is.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

namespace DSPR {
/** One named file: its bytes, owned elsewhere. */
struct BinaryDataEntry {
    const char* data = nullptr;
    std::size_t size = 0;
};

/** Looks files up by name. */
class BinaryData {
public:
    virtual ~BinaryData() = default;

    /** On a hit copies the entry into `entry` and returns true; on a miss
        leaves `entry` as it is and returns false. */
    virtual bool get(const std::string& name, BinaryDataEntry& entry) const = 0;
};

/** A map of named files. The plug-in hands an empty one to the adapter. */
class BinaryDataImpl : public BinaryData {
public:
    BinaryDataImpl() { entries.max_load_factor(1.0f); }

    void add(std::string name, BinaryDataEntry entry) { entries.insert_or_assign(std::move(name), entry); }

    bool get(const std::string& name, BinaryDataEntry& entry) const override
    {
        const auto found = entries.find(name);
        if (found == entries.end())
            return false;
        entry = found->second;
        return true;
    }

private:
    std::unordered_map<std::string, BinaryDataEntry> entries;
};
} // namespace DSPR
