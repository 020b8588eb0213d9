// Internals of the maker's log, shared with its tests.
#pragma once

#include "Zorv/Log.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Zorv {
/** The style of a row's message column for a type. */
const char* MessageStyle(Msg::Type type);

/** The bytes of one row. An empty category shows the type's default category
    or, failing that, elapsedMs. Category and message are HTML-escaped. */
std::string FormatLogRow(std::string_view message, Msg::Type type, std::string_view category, std::int64_t elapsedMs);
} // namespace Zorv
