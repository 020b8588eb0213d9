// The two JSON texts the plug-in embeds: the patch description (parameters,
// ports, channel counts) and the factory presets. Both are checked to be
// well-formed JSON when the build is configured.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace Vantide::PatchTexts {
extern const std::string_view description;
extern const std::string_view factoryPresets;
} // namespace Vantide::PatchTexts

namespace DSPR {
/** The parsed texts: made once when the plug-in's code is loaded, read only
    from then on (each instance is built on copies). */
extern const nlohmann::json patcher_description;
extern const nlohmann::json patcher_presets;
} // namespace DSPR
