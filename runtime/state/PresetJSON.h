#pragma once

#include "runtime/state/PatcherState.h"

#include <nlohmann/json_fwd.hpp>

namespace DSPR {

// The JSON form of a preset: one object per state, one member per entry,
// named as the entry is.
//
//   float, double          floating-point number
//   unsigned 32/64-bit     unsigned integer
//   signed 64-bit          integer
//   bool                   boolean (the reader ignores booleans)
//   text                   string
//   list                   array of floating-point numbers; null when empty
//   nested state           object by the same rules; null when empty
//   indexed series         array of objects in index order 0 to n - 1 (an
//                          empty element as null); left out when it has none
//   anything else          left out (in-memory references, none)
//
// A state without entries is null as a whole.

// The writer; the state is not changed. An indexed series whose elements are
// not exactly 0 to n - 1 raises std::out_of_range; a holder that lost its
// value raises std::bad_variant_access.
nlohmann::json convertPresetToJSONObj(const PatcherState& state);

// The reader: adds the object's content to the state (normally a new, empty
// one). Numbers become doubles, strings texts, objects nested states, arrays
// of numbers lists and arrays of objects indexed series; booleans, nulls,
// empty arrays and arrays of anything else add nothing. Entries already in
// the state keep their values.
//
// Malformed content raises an nlohmann::json::exception and leaves what was
// added before it in the state: a value other than an object or null, an
// array of numbers with a later element that is not a number, an array of
// objects with a later element that is neither an object nor null, or
// objects nested more than maxPresetDepth levels deep.
void convertJSONObjToPreset(const nlohmann::json& object, PatcherStateInterface& state);

// Adds a copy of the source's values, lists, texts, nested states and
// indexed series to the destination (normally a new, empty one); in-memory
// references are not copied. Entries already in the destination keep their
// values; nested states merge.
void copyPreset(const PatcherState& source, PatcherStateInterface& destination);

// How deeply the reader follows nested objects.
constexpr int maxPresetDepth = 256;

} // namespace DSPR
