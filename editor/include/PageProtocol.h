// The texts that pass between the editor and its page, and the page's
// resources: pure functions, so that every text can be checked alone.
#pragma once

#include "WebViewOptions.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace Vantide::PageProtocol {
/** Initialisation data the page reads at start, in this order. */
struct InitialisationValue {
    const char* key;
    const char* value;
};
extern const InitialisationValue initialisationData[5];

/** Native functions, in the order they are registered. */
extern const char* const nativeFunctionNames[5];

/** Events to the page. */
inline constexpr const char* paramEvent = "juce::param";
inline constexpr const char* drawEvent = "juce::draw";
inline constexpr const char* bypassEvent = "juce::bypass";
inline constexpr const char* versionCheckEvent = "juce::versioncheck";

/** A number in fixed notation with six decimals (1 gives 1.000000). */
juce::String fixedSix(double value);

/** The text of "juce::param": {"id":<index>, "value":<value>}. */
juce::String parameterChangeRecord(std::uint64_t index, double value);

/** Text made safe inside a JSON string (quotes, backslashes, control characters). */
juce::String escapeJson(const juce::String& text);

/** One requested name of "getPluginState": its parameter, when one has that name. */
struct StateItem {
    juce::String name;
    std::optional<std::uint64_t> index;
    double value = 0;
};

/** The result text of "getPluginState". */
juce::String pluginStateText(bool isBypassed, int uiSkin, const std::vector<StateItem>& items);

/** The body of "level.json": {"peak":[<peak 1>,<peak 2>]}. */
juce::String levelText(float peak1, float peak2);

/** MIME type of a file extension (without the dot, any case); empty when unknown. */
juce::String getMimeForExtension(const juce::String& extension);

/** A resource path's reading: what the page asked for below the root. */
struct ResourceRequest {
    juce::String relative;     ///< below the root; "index.html" for the root itself
    bool isLevel = false;      ///< the dynamic "level.json"
    juce::String resourceName; ///< embedded name: last path component, "." as "_"
    juce::String extension;    ///< after the last "."
};
ResourceRequest readResourcePath(const juce::String& path, const juce::String& rootPath);

/** A number read from a page's argument as a whole number within int's
    range: numbers are truncated toward zero, texts read as numbers; nothing
    for a value that is not finite or out of range. */
std::optional<int> argumentAsInt(const juce::var& argument);

/** "Processed ..." statistics row of the editor's timer. */
juce::String statisticsRow(std::int32_t processedBlockCount, std::int32_t blockSizeMin, std::int32_t blockSizeMax,
    std::int32_t channelCountMin, std::int32_t channelCountMax, float inputPeak1, float inputPeak2, float outputPeak1, float outputPeak2);

/** Two decimals cut, not rounded, from the value as stored: 0.29f
    (0.2899999916...) gives 0.28, 1.05 gives 1.05. */
juce::String formatTwoDecimals(double x);
} // namespace Vantide::PageProtocol
