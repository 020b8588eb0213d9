// The text of the usage-statistics event, shared with its tests.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace Zorv::detail {
/** A JSON string literal (with its quotes) of the text. Control characters,
    quotes and backslashes are escaped, characters beyond ASCII written as
    \u escapes (UTF-16 pairs above U+FFFF). */
std::string JsonQuoted(const juce::String& text);

/** Adds, after what is there, the properties every event carries. */
void AddCommonStatProperties(juce::DynamicObject& parameters, const std::string& hostDescription, const std::string& osName,
    const std::string& architecture);

/** The object on one line: {"name": "value", "name": "value"}, every value as text. */
std::string OneLineJson(juce::DynamicObject& parameters);

/** The request body of one event. */
std::string StatisticsBody(const std::string& deviceId, juce::DynamicObject& parameters);
} // namespace Zorv::detail
