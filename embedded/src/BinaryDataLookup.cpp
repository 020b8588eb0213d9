#include "BinaryData.h"
#include "ResourceNameHash.h"
#include "ResourceTable.h"

#include <cstdint>
#include <cstring>

namespace BinaryData {
const char* getNamedResource(const char* resourceNameUTF8, int& numBytes)
{
    numBytes = 0;
    if (resourceNameUTF8 == nullptr || *resourceNameUTF8 == 0)
        return nullptr;

    // Hash the name in the same pass that finds its end.
    std::uint32_t h = 0;
    std::size_t length = 0;
    for (; resourceNameUTF8[length] != 0; ++length)
        h = Vantide::resourceNameHashStep(h, resourceNameUTF8[length]);
    const auto hash = static_cast<std::int32_t>(h);

    for (int i = 0; i < namedResourceListSize; ++i) {
        const auto& resource = detail::resources[i];
        if (resource.hash != hash)
            continue;

        // No two names of the table share a hash, but other texts may: the name must match too.
        if (std::strlen(resource.name) != length || std::memcmp(resource.name, resourceNameUTF8, length) != 0)
            return nullptr;

        numBytes = resource.size;
        return resource.data;
    }
    return nullptr;
}

const char* getNamedResourceOriginalFilename(const char* resourceNameUTF8)
{
    if (resourceNameUTF8 == nullptr)
        return nullptr;

    for (int i = 0; i < namedResourceListSize; ++i)
        if (std::strcmp(namedResourceList[i], resourceNameUTF8) == 0)
            return originalFilenames[i];

    return nullptr;
}
} // namespace BinaryData
