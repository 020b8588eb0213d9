#include "PatchTexts.h"

#include <string>

namespace DSPR {
// The texts are constant-initialised string views, so they are ready before
// any dynamic initialisation of this file runs. Each parse works on a copy.
const nlohmann::json patcher_description = nlohmann::json::parse(std::string(Vantide::PatchTexts::description));
const nlohmann::json patcher_presets = nlohmann::json::parse(std::string(Vantide::PatchTexts::factoryPresets));
} // namespace DSPR
