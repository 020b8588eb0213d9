/*
 * Holds the fixed table of equaliser stages and builds the stage object that a row calls for. A
 * row found by its path can be handed to makeEqualiserStage(), which reads just the two box paths
 * from it.
 */
#include "patch/equaliser/EqualiserStages.h"

#include "patch/frame/InstanceTable.h"

#include <cstring>

namespace DSPR {

// The header fixes the bound: a surplus row fails to compile, while a missing one leaves a last
// entry of null pointers, so numEqualiserStages must change together with the rows. The texts are
// string literals, which last for the whole program, as the box paths given to a MirroredEqStage
// must outlive it.
const EqualiserStageInstance equaliserStages[numEqualiserStages] = {
    {"p_obj-120", "DSPRSubpatcher_1941", "DSPRSubpatcher_1876", "DSPRSubpatcher_1877", "s[10]", nullptr, nullptr},
    {"p_obj-90", "DSPRSubpatcher_1942", "DSPRSubpatcher_1878", "DSPRSubpatcher_1879", "s", nullptr, nullptr},
    {"p_obj-46", "DSPRSubpatcher_1943", "DSPRSubpatcher_1880", "DSPRSubpatcher_1881", "s[8]", nullptr, nullptr},
    {"p_obj-42", "DSPRSubpatcher_1946", "DSPRSubpatcher_1890", "DSPRSubpatcher_1891", "s[4]", nullptr, nullptr},
    {"p_obj-41", "DSPRSubpatcher_1947", "DSPRSubpatcher_1892", "DSPRSubpatcher_1893", "s[5]", nullptr, nullptr},
    {"p_obj-40", "DSPRSubpatcher_1948", "DSPRSubpatcher_1894", "DSPRSubpatcher_1895", "s[6]", nullptr, nullptr},
    {"p_obj-39", "DSPRSubpatcher_1949", "DSPRSubpatcher_1896", "DSPRSubpatcher_1897", "s[7]", nullptr, nullptr},
    {"p_obj-57", "DSPRSubpatcher_1950", "DSPRSubpatcher_1898", "DSPRSubpatcher_1899", "s[9]", "p_obj-57/message_obj-5",
        "p_obj-57/message_obj-8"},
    {"p_obj-8", "DSPRSubpatcher_1970", "DSPRSubpatcher_1927", "DSPRSubpatcher_1928", "c[1]", nullptr, nullptr},
    {"p_obj-1", "DSPRSubpatcher_1971", "DSPRSubpatcher_1929", "DSPRSubpatcher_1930", "c[12]", nullptr, nullptr},
    {"p_obj-4", "DSPRSubpatcher_1972", "DSPRSubpatcher_1931", "DSPRSubpatcher_1932", "c[11]", nullptr, nullptr},
    {"p_obj-23", "DSPRSubpatcher_1982", "DSPRSubpatcher_1934", "DSPRSubpatcher_1935", "c[8]", nullptr, nullptr},
    {"p_obj-16", "DSPRSubpatcher_1984", "DSPRSubpatcher_1937", "DSPRSubpatcher_1938", "c[7]", nullptr, nullptr},
};

const EqualiserStageInstance* findEqualiserStage(const char* path) noexcept
{
    return findInstance(equaliserStages, &EqualiserStageInstance::path, path);
}

std::unique_ptr<MidSideEqStage> makeEqualiserStage(const EqualiserStageInstance& instance)
{
    // Both paths must be set for a mirrored stage; a row with just one would get the plain stage.
    // In this table p_obj-57 alone qualifies.
    if (instance.firstMirrorBox != nullptr && instance.secondMirrorBox != nullptr)
        return std::make_unique<MirroredEqStage>(instance.firstMirrorBox, instance.secondMirrorBox);
    return std::make_unique<MidSideEqStage>();
}

} // namespace DSPR
