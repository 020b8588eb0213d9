/*
 * Holds one fixed table row per equaliser, looks a row up by its patch path and creates the stage
 * for it.
 */
#include "patch/dynamics/DynamicEqualisers.h"

#include "patch/frame/InstanceTable.h"

#include <cstring>

namespace DSPR {

// Each band takes four consecutive ramp numbers, so the first row covers 1 to 8 and the second 9
// to 16.
const DynamicEqInstance dynamicEqualisers[numDynamicEqualisers] = {
    {"p_obj-86", "DSPRSubpatcher_1944", "DSPRSubpatcher_1882", "DSPRSubpatcher_1883", "DSPRSubpatcher_1884", "DSPRSubpatcher_1885",
        "listslice_12", 1, 5, "s[2]"},
    {"p_obj-68", "DSPRSubpatcher_1945", "DSPRSubpatcher_1886", "DSPRSubpatcher_1887", "DSPRSubpatcher_1888", "DSPRSubpatcher_1889",
        "listslice_15", 9, 13, "s[3]"},
};

const DynamicEqInstance* findDynamicEqualiser(const char* path) noexcept
{
    return findInstance(dynamicEqualisers, &DynamicEqInstance::path, path);
}

std::unique_ptr<MidSideDynamicEq> makeDynamicEqualiser(const DynamicEqInstance&) { return std::make_unique<MidSideDynamicEq>(); }

} // namespace DSPR
