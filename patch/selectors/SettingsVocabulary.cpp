/*
 * Keeps the fixed lists that the patch's message boxes start with, and finds them by selector name
 * or by box path. The selector table is the main source: two more lists are cut from its "s[9]"
 * row, and two single-item lists stand beside it. orderBoxes() joins them all into one array of
 * path and pointer pairs, which initialBoxContents() builds once and findStoredList() scans. The
 * pairs only point at their lists, so each list needs static storage. At load time EffectPatch
 * asks for a box by its path and turns the result into a patch list with toList().
 */
#include "patch/selectors/SettingsVocabulary.h"

#include "patch/frame/InstanceTable.h"

#include <cstring>

namespace DSPR {

// Copies only the first `count` items, because end() stops there. The unused slots of `items` are
// zeros too, so `count` alone tells a stored zero from padding: storedList(0) becomes a list of
// one zero, while a default StoredList becomes an empty list.
list StoredList::toList() const
{
    list l;
    // Reserving the full length first lets the pushes below run without growing the list step by
    // step.
    l.reserve(count);
    for (double v : *this)
        l.push(v);
    return l;
}

// Every value is the double nearest to the decimal written; zeros are
// positive zeros.
const SelectorInstance settingsSelectors[numSettingsSelectors] = {
    {"s[1]", SelectorGroup::Sphere, "DSPRSubpatcher_1954", "eventoutlet_16_in1_list_set", SettingsRoute::Stage, "lim",
        {"s[1]/message_obj-38", "s[1]/message_obj-5", "s[1]/message_obj-6"},
        {storedList(11.5, -0.1, 3, -0.2, 5, 300, 0), storedList(12.4, -0.1, 3, -0.2, 5, 400, 0),
            storedList(12.9, -0.1, 3, -0.2, 5, 600, 0)}},
    {"s[10]", SelectorGroup::Sphere, "DSPRSubpatcher_1957", "eventoutlet_32_in1_list_set", SettingsRoute::Stage, "p_obj-120",
        {"s[10]/message_obj-38", "s[10]/message_obj-5", "s[10]/message_obj-6"},
        {storedList(2, 4, 150, -0.3, 3, 4, 150, 0, 3), storedList(2, 4, 150, -0.7, 3, 4, 150, -0.3, 3),
            storedList(2, 4, 150, -1, 3, 4, 150, -1, 3)}},
    {"s", SelectorGroup::Sphere, "DSPRSubpatcher_1958", "eventoutlet_33_in1_list_set", SettingsRoute::Stage, "p_obj-90",
        {"s/message_obj-38", "s/message_obj-5", "s/message_obj-6"},
        {storedList(2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5), storedList(2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5),
            storedList(2, 4, 5500, 0.283465, 0.7, 4, 7000, 0.3, 0.5)}},
    {"s[2]", SelectorGroup::Sphere, "DSPRSubpatcher_1959", "eventoutlet_34_in1_list_set", SettingsRoute::Stage, "p_obj-86",
        {"s[2]/message_obj-38", "s[2]/message_obj-5", "s[2]/message_obj-6"},
        {storedList(2, 1, 1, 4800, 1, -26, 3, 6, 15, 0.4, -1, 1, 6700, 1, -26, 1, 5, 15, 0.9, -1),
            storedList(2, 1, 1, 4500, 1, -26, 3, 6, 17.5, 0.5, -1, 1, 6500, 1, -26, 1, 5, 17.5, 1.1, -1),
            storedList(2, 1, 1, 4000, 1, -26, 3, 6, 20, 0.6, -1, 1, 6000, 1, -26, 2, 4, 20, 1.2, -1)}},
    {"s[3]", SelectorGroup::Sphere, "DSPRSubpatcher_1960", "eventoutlet_35_in1_list_set", SettingsRoute::Stage, "p_obj-68",
        {"s[3]/message_obj-38", "s[3]/message_obj-5", "s[3]/message_obj-6"},
        {storedList(2, 1, 0, 150, 1, -12, 60, 300, 3, 0.3, -1, 0, 300, 1, -16, 30, 150, 3, 0.5, -1),
            storedList(2, 1, 0, 150, 1, -12, 60, 300, 3.15, 0.5, -1, 0, 300, 1, -16, 30, 150, 3.15, 0.7, -1),
            storedList(2, 1, 0, 150, 1, -15, 60, 300, 3.3, 0.7, -1, 0, 300, 1, -16, 30, 150, 3.3, 0.9, -1)}},
    {"s[4]", SelectorGroup::Sphere, "DSPRSubpatcher_1961", "eventoutlet_36_in1_list_set", SettingsRoute::Stage, "p_obj-42",
        {"s[4]/message_obj-38", "s[4]/message_obj-5", "s[4]/message_obj-6"},
        {storedList(2, 4, 3880, 3.2, 2.698819, 6, 12000, 2, 1.25), storedList(2, 4, 4140, 1.2, 4, 6, 10000, 2.984252, 0.9),
            storedList(2, 4, 3300, 0, 0.75, 6, 14000, 2.4, 0.704331)}},
    {"s[5]", SelectorGroup::Sphere, "DSPRSubpatcher_1962", "eventoutlet_37_in1_list_set", SettingsRoute::Stage, "p_obj-41",
        {"s[5]/message_obj-38", "s[5]/message_obj-5", "s[5]/message_obj-6"},
        {storedList(2, 4, 2530, -1, 1.701575, 4, 2000, 0, 1), storedList(2, 4, 2440, 2.2, 2.688189, 4, 2000, 0, 1),
            storedList(2, 4, 1436, 2.2, 4, 4, 2000, 0, 1)}},
    {"s[6]", SelectorGroup::Sphere, "DSPRSubpatcher_1963", "eventoutlet_38_in1_list_set", SettingsRoute::Stage, "p_obj-40",
        {"s[6]/message_obj-38", "s[6]/message_obj-5", "s[6]/message_obj-6"},
        {storedList(2, 4, 1530, 1.3, 2.701575, 4, 1000, 0, 1), storedList(2, 4, 1170, -1.700787, 1.766142, 4, 1000, 0, 1),
            storedList(2, 4, 933, -1, 1.701575, 4, 1000, 0, 1)}},
    {"s[7]", SelectorGroup::Sphere, "DSPRSubpatcher_1964", "eventoutlet_39_in1_list_set", SettingsRoute::Stage, "p_obj-39",
        {"s[7]/message_obj-38", "s[7]/message_obj-5", "s[7]/message_obj-6"},
        {storedList(2, 4, 950, 4.5, 1, 4, 500, 0, 1), storedList(2, 4, 670, 4, 1.2, 4, 500, 0, 1.3),
            storedList(2, 4, 428, 3.6, 2.2, 4, 428, 1.4, 1.4)}},
    {"s[8]", SelectorGroup::Sphere, "DSPRSubpatcher_1965", "eventoutlet_40_in1_list_set", SettingsRoute::Stage, "p_obj-46",
        {"s[8]/message_obj-38", "s[8]/message_obj-5", "s[8]/message_obj-6"},
        {storedList(2, 6, 10000, 1.5, 1, 6, 4500, 2.5, 1), storedList(2, 6, 10000, 1, 1, 6, 4500, 2.5, 1),
            storedList(2, 6, 9000, 1.5, 1, 6, 3500, 3, 0.9)}},
    {"s[9]", SelectorGroup::Sphere, "DSPRSubpatcher_1966", "eventoutlet_41_in1_list_set", SettingsRoute::Stage, "p_obj-57",
        {"s[9]/message_obj-38", "s[9]/message_obj-5", "s[9]/message_obj-6"},
        {storedList(2, 5, 350, -3.5, 0.5, 5, 90, 0, 1), storedList(2, 5, 195, -3.5, 0.7, 5, 75, 0, 1),
            storedList(2, 5, 145, -3.3, 1, 5, 50, 0, 1)}},
    {"c[6]", SelectorGroup::Contour, "DSPRSubpatcher_1967", "eventoutlet_42_in1_list_set", SettingsRoute::Stage, "early/delay/p_obj-27",
        {"c[6]/message_obj-38", "c[6]/message_obj-5", "c[6]/message_obj-6"},
        {storedList(5, 30, 1.5), storedList(5, 30, 1.5), storedList(3, 35, 1.3)}},
    {"c[5]", SelectorGroup::Contour, "DSPRSubpatcher_1968", "eventoutlet_43_in1_list_set", SettingsRoute::Stage, "early/filters/p_obj-19",
        {"c[5]/message_obj-38", "c[5]/message_obj-5", "c[5]/message_obj-6"},
        {storedList(5000, 1500, 1), storedList(5000, 1500, 1), storedList(5500, 1700, 1)}},
    {"c[4]", SelectorGroup::Contour, "DSPRSubpatcher_1974", "eventoutlet_44_in1_list_set", SettingsRoute::Stage, "early/gains/p_obj-19",
        {"c[4]/message_obj-38", "c[4]/message_obj-5", "c[4]/message_obj-6"},
        {storedList(-7.7, 0, 3), storedList(-7, 0, 3), storedList(-7, 0, 3)}},
    {"c[2]", SelectorGroup::Contour, "DSPRSubpatcher_1975", "eventoutlet_45_in1_list_set", SettingsRoute::DelayNetworkUnpack, "FDN",
        {"c[2]/message_obj-38", "c[2]/message_obj-5", "c[2]/message_obj-6"},
        {storedList(-55, -30, 5, 100), storedList(-39, -20, 8, 100), storedList(-35, -5, 33, 100)}},
    {"c[1]", SelectorGroup::Contour, "DSPRSubpatcher_1976", "eventoutlet_46_in1_list_set", SettingsRoute::Stage, "p_obj-8",
        {"c[1]/message_obj-38", "c[1]/message_obj-5", "c[1]/message_obj-6"},
        {storedList(1, 4, 900, 0, 1.5, 4, 900, 0, 1.5), storedList(1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1),
            storedList(1, 4, 4582.362305, 0, 1, 4, 4582.362305, 0, 1)}},
    {"c[12]", SelectorGroup::Contour, "DSPRSubpatcher_1977", "eventoutlet_47_in1_list_set", SettingsRoute::Stage, "p_obj-1",
        {"c[12]/message_obj-38", "c[12]/message_obj-5", "c[12]/message_obj-6"},
        {storedList(1, 5, 75, -3.5, 1, 5, 75, -3.5, 1), storedList(1, 5, 75, 0, 0.5, 5, 75, 0, 0.5),
            storedList(1, 5, 75, 1.5, 1, 5, 75, 1.5, 1)}},
    {"c[11]", SelectorGroup::Contour, "DSPRSubpatcher_1978", "eventoutlet_48_in1_list_set", SettingsRoute::Stage, "p_obj-4",
        {"c[11]/message_obj-38", "c[11]/message_obj-5", "c[11]/message_obj-6"},
        {storedList(1, 6, 5000, -16.866142, 0.75, 6, 5000, -16.866142, 0.75), storedList(1, 6, 7000, -7.5, 0.7, 6, 7000, -7.5, 0.7),
            storedList(1, 6, 7500, -9, 0.5, 6, 7500, -9, 0.5)}},
    {"c[3]", SelectorGroup::Contour, "DSPRSubpatcher_1979", "eventoutlet_49_in1_list_set", SettingsRoute::EarlyMatrixUnpack,
        "early/matrice/p_obj-4", {"c[3]/message_obj-38", "c[3]/message_obj-5", "c[3]/message_obj-6"},
        {storedList(0, 0), storedList(0, 0), storedList(0, 0)}},
    {"c", SelectorGroup::Contour, "DSPRSubpatcher_1980", "eventoutlet_50_in1_list_set", SettingsRoute::WetReturnGain, "",
        {"c/message_obj-38", "c/message_obj-5", "c/message_obj-6"}, {storedList(0), storedList(0), storedList(0)}},
    {"c[10]", SelectorGroup::Contour, "DSPRSubpatcher_1981", "eventoutlet_51_in1_list_set", SettingsRoute::CrossFeedbackSplit,
        "p_obj-9/p_obj-24", {"c[10]/message_obj-38", "c[10]/message_obj-5", "c[10]/message_obj-6"},
        {storedList(0, 12000, 0.354813), storedList(0, 12000, 0.501187), storedList(0, 12000, 0.707946)}},
    {"c[8]", SelectorGroup::Contour, "DSPRSubpatcher_1985", "eventoutlet_52_in1_list_set", SettingsRoute::Stage, "p_obj-23",
        {"c[8]/message_obj-38", "c[8]/message_obj-5", "c[8]/message_obj-6"},
        {storedList(1, 5, 100, -16, 1, 5, 100, -16, 1), storedList(1, 5, 100, -16, 1, 5, 100, -16, 1),
            storedList(1, 5, 100, -11.76378, 1, 5, 100, -11.76378, 1)}},
    {"c[7]", SelectorGroup::Contour, "DSPRSubpatcher_1986", "eventoutlet_53_in1_list_set", SettingsRoute::Stage, "p_obj-16",
        {"c[7]/message_obj-38", "c[7]/message_obj-5", "c[7]/message_obj-6"},
        {storedList(1, 6, 6000, -18, 1, 6, 6000, -18, 1), storedList(1, 6, 6000, -18, 1, 6, 6000, -18, 1),
            storedList(1, 6, 6000, -18, 1, 6, 6000, -18, 1)}},
    {"c[9]", SelectorGroup::Contour, "DSPRSubpatcher_1987", "eventoutlet_54_in1_list_set", SettingsRoute::CrossFeedbackSplit,
        "p_obj-49/p_obj-24", {"c[9]/message_obj-38", "c[9]/message_obj-5", "c[9]/message_obj-6"},
        {storedList(0, 12000, 0.354813), storedList(0, 12000, 0.501187), storedList(0, 12000, 0.707946)}},
};

// The member pointer makes the patch name the key of the shared table lookup. makeChild() relies
// on the null result for an unknown name to fall back to a placeholder.
const SelectorInstance* findSettingsSelector(const char* name) noexcept
{
    return findInstance(settingsSelectors, &SelectorInstance::name, name);
}

namespace {

// The boxes of the other holders.
constexpr const char* bypassFadeBoxPath = "message_obj-106";
// EffectPatch loads this into its bypass time box and uses the first item as the default time of
// the bypass ramp, so it has to stay the first item of the list.
constexpr StoredList bypassFadeTime = storedList(30);
constexpr const char* delayNetworkBoxPath = "FDN/p_obj-95/p_obj-27/message_obj-146";
// One item whose value is zero, not an empty list: its count is 1, so the box at this path
// receives a zero.
constexpr StoredList delayNetworkControl = storedList(0);
// Entry 0 takes the first band record and entry 1 the second; orderBoxes() pairs them by index, so
// swapping the paths would swap the bands.
constexpr const char* mirrorBoxPaths[2] = {"p_obj-57/message_obj-5", "p_obj-57/message_obj-8"};

// The mirror boxes of "p_obj-57" start with the two band records (items 1 to
// 4 and 5 to 8) of the list its selector "s[9]" holds for 0.
std::array<StoredList, 2> mirroredBandRecords()
{
    // A row named "s[9]" must stay in the table, since the result is dereferenced at once. The
    // table is read directly because this runs while the static array of initialBoxContents() is
    // being built; going through findStoredList() would enter that initialisation again.
    const StoredList& source = findSettingsSelector("s[9]")->lists[0];
    std::array<StoredList, 2> records{};
    // Item 0 belongs to neither record, hence the offset of 1. The source list is 2, 5, 350, -3.5,
    // 0.5, 5, 90, 0, 1: band 0 reads items 1 to 4 and gets 5, 350, -3.5, 0.5, and band 1 reads
    // items 5 to 8 and gets 5, 90, 0, 1.
    for (Index band = 0; band < 2; ++band) {
        for (Index k = 0; k < 4; ++k)
            records[band].items[k] = source.items[1 + 4 * band + k];
        // Writing into `items` does not change the count. Left at 0, the record would look empty
        // to toList() and its box would start with nothing.
        records[band].count = 4;
    }
    return records;
}

// Fills the array by a running index with no bounds check, so numStoredBoxes must equal what is
// added here: 1 top-level box, 2 mirror boxes, 3 for the first selector, 1 for the delay network
// and 23 times 3 for the rest, which makes 76. Adding a selector or a box means changing that
// constant in the same step.
std::array<StoredBox, numStoredBoxes> orderBoxes()
{
    // Static because the array returned below keeps pointers to these two records; as an ordinary
    // local they would be gone once the function returns.
    static const std::array<StoredList, 2> mirrored = mirroredBandRecords();
    std::array<StoredBox, numStoredBoxes> boxes{};
    Index n = 0;
    // The selector comes in by reference so that the stored address is that of the list in the
    // static table. Taking it by value would leave pointers into a dead copy.
    auto addSelector = [&](const SelectorInstance& s) {
        // The index is both the choice value and the position in boxPaths and lists, so path c and
        // list c have to stay matched within each table row.
        for (Index c = 0; c < numSelectorChoices; ++c)
            boxes[n++] = StoredBox{s.boxPaths[c], &s.lists[c]};
    };
    // The top level's own box, then its children in member order: the
    // equaliser stage "p_obj-57", the selector "s[1]", the delay network,
    // then the other selectors.
    boxes[n++] = StoredBox{bypassFadeBoxPath, &bypassFadeTime};
    boxes[n++] = StoredBox{mirrorBoxPaths[0], &mirrored[0]};
    boxes[n++] = StoredBox{mirrorBoxPaths[1], &mirrored[1]};
    // Row 0 has to be "s[1]". It is the one selector ahead of the delay network among the
    // children: "p_obj-57" is member 11, "s[1]" 15, "FDN" 17 and "s[10]" 18.
    addSelector(settingsSelectors[0]);
    boxes[n++] = StoredBox{delayNetworkBoxPath, &delayNetworkControl};
    // Starts at 1 because row 0 is already in. The remaining rows follow childSpecs, so reordering
    // one table without the other would break the member order.
    for (Index i = 1; i < numSettingsSelectors; ++i)
        addSelector(settingsSelectors[i]);
    return boxes;
}

} // namespace

const std::array<StoredBox, numStoredBoxes>& initialBoxContents()
{
    // Built on the first call and kept for the rest of the run, so callers may hold on to the
    // reference and the list pointers in it. The language makes this first initialisation happen
    // once even if several threads arrive together.
    static const std::array<StoredBox, numStoredBoxes> boxes = orderBoxes();
    return boxes;
}

// Scans the boxes in order and returns a pointer to the static list itself, not a copy. The first
// call may also build the array.
const StoredList* findStoredList(const char* path) noexcept
{
    // strcmp must not be given a null pointer. Only the argument needs the test, since every entry
    // of the array has a path.
    if (path == nullptr)
        return nullptr;
    for (const StoredBox& box : initialBoxContents()) {
        // The whole path has to match, so "s/message_obj-5" does not find the box
        // "s[1]/message_obj-5".
        if (std::strcmp(box.path, path) == 0)
            return box.contents;
    }
    // An unknown path is an ordinary result: storedContents() in EffectPatch turns it into an
    // empty list.
    return nullptr;
}

} // namespace DSPR
