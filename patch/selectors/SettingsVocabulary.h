#pragma once

// The patch's settings vocabulary: the list stored in each of its message
// boxes whose contents the patch fixes at load time (numStoredBoxes). It is written down once,
// one table per owner:
//   - the settings selectors (settingsSelectors): three lists each, for
//     the choice values 0, 1 and 2 of SPHERE or CONTOUR, with the selector's
//     names and the receiver its outlet feeds;
//   - the top level's crossfade-time box, the delay network's control box and
//     the two boxes of the equaliser stage "p_obj-57" that mirror its band
//     records (these two hold the records of "s[9]"'s list for 0).
// initialBoxContents() puts them all in the order in which the top level's
// object initialisation sets them (the top level's box, then its children's
// boxes in member order, a selector's in the order 0, 1, 2).

#include "runtime/DSPR.h"

#include <array>
#include <cstddef>

namespace DSPR {

// A list of doubles fixed in the patch, with room for the longest of them.
struct StoredList {
    static constexpr Index capacity = 20;
    Index count = 0;
    double items[capacity] = {};

    const double* begin() const noexcept { return items; }
    const double* end() const noexcept { return items + count; }
    // A patch list holding the same items (allocates: load time only).
    list toList() const;
};

template <typename... Values>
constexpr StoredList storedList(Values... values) noexcept
{
    static_assert(sizeof...(Values) <= StoredList::capacity, "a stored list holds at most 20 items");
    return StoredList{sizeof...(Values), {static_cast<double>(values)...}};
}

// How a selector's outlet reaches its receiver:
//   Stage               the stage at the receiver path takes the list itself
//                       (the equaliser stages, the dynamic equalisers, the
//                       limiter, the tap spread generators under "early");
//   WetReturnGain       the top level's wet-return gains (no path);
//   EarlyMatrixUnpack   the top level's two-outlet unpack in front of the
//                       early matrix's mapper at the path;
//   DelayNetworkUnpack  the top level's four-outlet unpack in front of the
//                       delay network's four number boxes ("FDN");
//   CrossFeedbackSplit  the top level's list split in front of the cross-
//                       coupled delay at the path.
enum class SettingsRoute {
    Stage,
    WetReturnGain,
    EarlyMatrixUnpack,
    DelayNetworkUnpack,
    CrossFeedbackSplit,
};

// The parameter a selector follows.
enum class SelectorGroup { Sphere, Contour };

constexpr Index numSelectorChoices = 3;

struct SelectorInstance {
    const char* name; // patch name, also the child's name in the top level
    SelectorGroup group;
    const char* className;  // the generator's names for its class
    const char* outletName; // and for its outlet operation
    SettingsRoute route;    // how its outlet reaches the receiver
    const char* receiver;   // the receiver's patch path ("" for the top level)
    // "<name>/message_obj-38", "-5" and "-6": the boxes for 0, 1 and 2.
    const char* boxPaths[numSelectorChoices];
    StoredList lists[numSelectorChoices];
};

// The selectors in the top level's member order, which is also the order
// in which the top level feeds each group its value.
constexpr Index numSettingsSelectors = 24;
extern const SelectorInstance settingsSelectors[numSettingsSelectors];

// The selector named `name`, or null.
const SelectorInstance* findSettingsSelector(const char* name) noexcept;

// One message box and the list the top level's object initialisation gives it.
struct StoredBox {
    const char* path;
    const StoredList* contents;
};

constexpr Index numStoredBoxes = 76;
// All the boxes in the order the object initialisation sets them.
const std::array<StoredBox, numStoredBoxes>& initialBoxContents();

// The stored list of the box at `path`, or null.
const StoredList* findStoredList(const char* path) noexcept;

} // namespace DSPR
