// The layout of a generated resource table, shared by the generated data and
// the lookup.
#pragma once

#include <cstdint>

namespace BinaryData::detail {
struct Resource {
    const char* name;             // generated name
    const char* originalFilename; // file name as embedded
    const char* data;
    int size;
    std::int32_t hash; // Vantide::resourceNameHash of the name
};

/** namedResourceListSize entries in table order, then one empty entry. */
extern const Resource resources[];
} // namespace BinaryData::detail
