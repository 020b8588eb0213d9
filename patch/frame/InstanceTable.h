#pragma once

// Lookup in a table of instances of one design: the entry whose name field
// (`key`) equals `name`, or null (also for a null name).

#include <cstddef>
#include <cstring>

namespace DSPR {

template <typename Instance, std::size_t N>
const Instance* findInstance(const Instance (&table)[N], const char* Instance::*key, const char* name) noexcept
{
    if (name == nullptr)
        return nullptr;
    for (const Instance& instance : table) {
        if (instance.*key != nullptr && std::strcmp(instance.*key, name) == 0)
            return &instance;
    }
    return nullptr;
}

} // namespace DSPR
