/*
 * Records a tree of named values in flat arrays of entries, text bytes and list values. Entries
 * refer to each other by index: children hang from their parent as a linked list, and a hash table
 * finds a named child. start() clears the arrays and hands out the root node, on which patch code
 * calls add and getSubState; copyTo() later walks the lists and replays the entries into a real
 * state. Nothing here locks, so the caller must keep recording, reserving and copying apart.
 */
#include "runtime/state/PresetRecording.h"

#include <algorithm>
#include <cstring>

namespace DSPR {

PresetRecording::PresetRecording() = default;
PresetRecording::~PresetRecording() = default;

void PresetRecording::reserve(Index entries, Index textBytes, Index listValues)
{
    entries_.reserve(entries);
    text_.reserve(textBytes);
    values_.reserve(listValues);
    // Node i stands for entry i in every recording, so nodes made here are reused; otherwise
    // node() would have to allocate them on first use.
    while (nodes_.size() < entries)
        nodes_.emplace_back(*this, static_cast<std::int32_t>(nodes_.size()));
    entryRoom_ = entries;
    textRoom_ = textBytes;
    valueRoom_ = listValues;
    // Probing wraps with a mask, so the size must be a power of two, and twice the entries leaves
    // free slots. Room for 100 entries needs 200 slots, so 16 doubles up to 256.
    std::size_t slots = 16;
    while (slots < 2 * entries)
        slots *= 2;
    if (slots > slots_.size())
        rebuildIndex(slots);
}

// Mixes parent and name hash so that equal names under different parents spread out, then masks to
// the table size. slots_ must not be empty.
std::size_t PresetRecording::firstSlot(std::int32_t parent, std::uint32_t hash) const noexcept
{
    const std::uint64_t key = (std::uint64_t(hash) << 32) ^ std::uint64_t(std::uint32_t(parent)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>((key ^ (key >> 29)) * 0xBF58476D1CE4E5B9ull >> 20) & (slots_.size() - 1);
}

// Files an entry by linear probing. It does not look for duplicates, and the loop ends only
// because the table has a free slot.
void PresetRecording::index(std::int32_t entry)
{
    const Entry& e = entries_[static_cast<std::size_t>(entry)];
    std::size_t slot = firstSlot(e.parent, e.nameHash);
    while (slots_[slot] >= 0)
        slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = entry;
}

void PresetRecording::rebuildIndex(std::size_t slots)
{
    slots_.assign(slots, -1);
    // Entry 0 is the root and has no name to find, and series elements are reached through
    // findElement, so neither is filed.
    for (std::size_t i = 1; i < entries_.size(); ++i)
        if (entries_[i].seriesIndex < 0)
            index(static_cast<std::int32_t>(i));
}

PatcherStateInterface& PresetRecording::start(bool mayGrow)
{
    mayGrow_ = mayGrow;
    recorded_ = true;
    complete_ = true;
    // clear() keeps the vectors' capacity, so memory taken by reserve() serves later recordings.
    // Nodes handed out earlier now speak of whatever new entry takes their index.
    entries_.clear();
    text_.clear();
    values_.clear();
    std::fill(slots_.begin(), slots_.end(), -1);
    // The root: a nested state without a name.
    if (!hasRoom(1, 0, 0)) {
        complete_ = false;
        return nowhere_;
    }
    // The root uses one entry itself: with room for 10, nine are left for the preset.
    Entry root;
    root.kind = ValueHolder::SUBSTATE;
    entries_.push_back(root);
    return node(0);
}

bool PresetRecording::hasRoom(Index entries, Index textBytes, Index listValues) const noexcept
{
    if (mayGrow_)
        return true;
    // Nodes and table slots are prepared for the reserved entries, so the reserved room counts
    // here and not the vectors' capacity, which may be larger.
    return entries_.size() + entries <= entryRoom_ && text_.size() + textBytes <= textRoom_ && values_.size() + listValues <= valueRoom_;
}

PatcherStateInterface& PresetRecording::node(std::int32_t index)
{
    // newChild and the finders return -1 on failure; mapping it to the dummy lets patch code keep
    // writing without a check.
    if (index < 0)
        return nowhere_;
    // A deque keeps references to its elements valid when it grows at the end, which matters
    // because patch code holds one node while others are made.
    while (nodes_.size() <= static_cast<std::size_t>(index))
        nodes_.emplace_back(*this, static_cast<std::int32_t>(nodes_.size()));
    return nodes_[static_cast<std::size_t>(index)];
}

// Probes until a match or an empty slot. Entries are not taken out of the table during a
// recording, so an empty slot proves the name absent. A null name counts as an empty one.
std::int32_t PresetRecording::findChild(std::int32_t parent, const char* name) const noexcept
{
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    const std::uint32_t hash = StringHasher::hash(name);
    if (slots_.empty())
        return -1;
    for (std::size_t slot = firstSlot(parent, hash);; slot = (slot + 1) & (slots_.size() - 1)) {
        const std::int32_t c = slots_[slot];
        if (c < 0)
            return -1;
        const Entry& e = entries_[static_cast<std::size_t>(c)];
        if (e.parent == parent && e.nameHash == hash && e.nameLength == length
            && (length == 0 || std::memcmp(text_.data() + e.name, name, length) == 0))
            return c;
    }
}

std::int32_t PresetRecording::findElement(std::int32_t series, Index index) const noexcept
{
    for (std::int32_t c = entries_[static_cast<std::size_t>(series)].first; c >= 0; c = entries_[static_cast<std::size_t>(c)].next) {
        if (entries_[static_cast<std::size_t>(c)].seriesIndex == static_cast<std::int64_t>(index))
            return c;
    }
    return -1;
}

// Appends the name and the entry, then links it behind its parent's last child. Room for both is
// checked before anything is written, so a refusal leaves the arrays unchanged.
std::int32_t PresetRecording::newChild(std::int32_t parent, const char* name, int kind, std::int64_t seriesIndex)
{
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    // The extra byte is the terminating zero, which lets the stored name be used as a C string;
    // the entry limit keeps indices within int32.
    if (!hasRoom(1, length + 1, 0) || entries_.size() >= 0x7fffffff) {
        complete_ = false;
        return -1;
    }
    Entry e;
    e.name = static_cast<std::uint32_t>(text_.size());
    e.nameLength = static_cast<std::uint32_t>(length);
    e.nameHash = StringHasher::hash(name);
    e.parent = parent;
    e.kind = kind;
    e.seriesIndex = seriesIndex;
    text_.insert(text_.end(), name != nullptr ? name : "", (name != nullptr ? name : "") + length);
    text_.push_back('\0');
    const auto added = static_cast<std::int32_t>(entries_.size());
    entries_.push_back(e);
    // Taken only after push_back, which may move the entries and invalidate earlier references.
    Entry& p = entries_[static_cast<std::size_t>(parent)];
    if (p.last >= 0)
        entries_[static_cast<std::size_t>(p.last)].next = added;
    else
        p.first = added;
    p.last = added;
    // The rebuild already files the new entry, so index() runs only in the other branch. With 16
    // slots the ninth entry, root included, gives 18 > 16 and a table of 32.
    if (seriesIndex < 0) {
        // Growing (off the audio thread only) keeps the table half empty.
        if (2 * entries_.size() > slots_.size())
            rebuildIndex(slots_.empty() ? 16 : 2 * slots_.size());
        else
            index(added);
    }
    return added;
}

std::int32_t PresetRecording::nestedChild(std::int32_t parent, const char* name, int kind)
{
    std::int32_t c = findChild(parent, name);
    if (c < 0)
        return newChild(parent, name, kind);
    Entry& e = entries_[static_cast<std::size_t>(c)];
    if (e.kind != kind) {
        // Another kind of value gives way to an empty nested state.
        e.kind = kind;
        e.first = e.last = -1;
    }
    return c;
}

// Adds a value unless the name is taken. The entry is made first and `set` then writes into it by
// reference, so `set` may append text or list values but must not add entries.
template <typename Set>
void PresetRecording::addValue(std::int32_t parent, const char* name, int kind, Set&& set)
{
    if (findChild(parent, name) >= 0)
        return;
    const std::int32_t c = newChild(parent, name, kind);
    if (c >= 0 && !set(entries_[static_cast<std::size_t>(c)])) {
        // No room for the value itself: the entry says nothing.
        entries_[static_cast<std::size_t>(c)].kind = ValueHolder::NONE;
        // The name stays taken, so a later add of the same name is ignored even if it would fit.
        complete_ = false;
    }
}

// The kind must match exactly and nothing is converted, so getInt on a recorded double gives 0.
// The pointer holds only until another entry is added or the recording restarts.
const PresetRecording::Entry* PresetRecording::valueOf(std::int32_t parent, const char* name, int kind) const noexcept
{
    const std::int32_t c = findChild(parent, name);
    if (c < 0 || entries_[static_cast<std::size_t>(c)].kind != kind)
        return nullptr;
    return &entries_[static_cast<std::size_t>(c)];
}

// Replays the children in recorded order. `overrides` applies to nested states directly below
// `parent`, `valueOverride` to a double called "value" directly in it; deeper levels get neither.
// With {"gain", 0.5}, the root finds the nested state "gain" and the call for it writes 0.5 as its
// "value".
void PresetRecording::copyChildren(std::int32_t parent, PatcherStateInterface& into, const std::vector<ValueOverride>* overrides,
    const double* valueOverride) const
{
    for (std::int32_t c = entries_[static_cast<std::size_t>(parent)].first; c >= 0; c = entries_[static_cast<std::size_t>(c)].next) {
        const Entry& e = entries_[static_cast<std::size_t>(c)];
        const char* name = text_.data() + e.name;
        switch (e.kind) {
        case ValueHolder::FLOAT:
            into.add(name, static_cast<float>(e.number));
            break;
        case ValueHolder::DOUBLE:
            into.add(name, valueOverride != nullptr && std::strcmp(name, "value") == 0 ? *valueOverride : e.number);
            break;
        case ValueHolder::LONG:
            into.add(name, e.whole);
            break;
        case ValueHolder::UINT32:
            into.add(name, static_cast<unsigned int>(e.unsignedWhole));
            break;
        case ValueHolder::UINT64:
            into.add(name, static_cast<unsigned long long>(e.unsignedWhole));
            break;
        case ValueHolder::BOOL:
            into.add(name, e.flag);
            break;
        case ValueHolder::STRING:
            into.add(name, text_.data() + e.data);
            break;
        case ValueHolder::LIST: {
            list values;
            for (std::uint32_t k = 0; k < e.dataLength; ++k)
                values.push(values_[e.data + k]);
            into.add(name, values);
            break;
        }
        case ValueHolder::SUBSTATE: {
            const double* value = nullptr;
            if (overrides != nullptr) {
                // The loop runs to the end, so the last override for a name wins.
                for (const ValueOverride& o : *overrides)
                    if (o.first == name)
                        value = &o.second;
            }
            copyChildren(c, into.getSubState(name), nullptr, value);
            break;
        }
        case ValueHolder::SUBSTATEMAP:
            // Elements carry an index instead of a name, so each goes back to its own position
            // whatever the order of recording.
            for (std::int32_t element = e.first; element >= 0; element = entries_[static_cast<std::size_t>(element)].next) {
                const Entry& el = entries_[static_cast<std::size_t>(element)];
                copyChildren(element, into.getSubStateAt(name, static_cast<Index>(el.seriesIndex)), nullptr, nullptr);
            }
            break;
        default:
            break;
        }
    }
}

void PresetRecording::copyTo(PatcherState& state, const std::vector<ValueOverride>& overrides) const
{
    if (!entries_.empty())
        copyChildren(0, state, &overrides, nullptr);
}

// The nested states -------------------------------------------------------------------

PatcherStateInterface& PresetRecording::Node::getSubState(const char* name)
{
    return owner_.node(owner_.nestedChild(index_, name, ValueHolder::SUBSTATE));
}

PatcherStateInterface& PresetRecording::Node::getSubStateAt(const char* name, Index index)
{
    // A series is a named entry with unnamed elements below it. getSubStateAt("a", 2) on an empty
    // state makes the series "a" and one element with index 2; 0 and 1 are not filled in.
    const std::int32_t series = owner_.nestedChild(index_, name, ValueHolder::SUBSTATEMAP);
    if (series < 0)
        return owner_.nowhere_;
    std::int32_t element = owner_.findElement(series, index);
    if (element < 0)
        element = owner_.newChild(series, "", ValueHolder::SUBSTATE, static_cast<std::int64_t>(index));
    return owner_.node(element);
}

// The const forms only look up: a missing name or another kind gives the dummy, and nothing is
// recorded.
PatcherStateInterface& PresetRecording::Node::getSubState(const char* name) const
{
    const std::int32_t c = owner_.findChild(index_, name);
    if (c < 0 || owner_.entries_[static_cast<std::size_t>(c)].kind != ValueHolder::SUBSTATE)
        return owner_.nowhere_;
    return owner_.node(c);
}

PatcherStateInterface& PresetRecording::Node::getSubStateAt(const char* name, Index index) const
{
    const std::int32_t series = owner_.findChild(index_, name);
    if (series < 0 || owner_.entries_[static_cast<std::size_t>(series)].kind != ValueHolder::SUBSTATEMAP)
        return owner_.nowhere_;
    return owner_.node(owner_.findElement(series, index));
}

bool PresetRecording::Node::isEmpty() const { return owner_.entries_[static_cast<std::size_t>(index_)].first < 0; }

bool PresetRecording::Node::containsValue(const char* name) const { return owner_.findChild(index_, name) >= 0; }

// A float widens to double exactly, and the FLOAT kind makes copyChildren and getFloat narrow it
// back to the same value.
void PresetRecording::Node::add(const char* name, float value)
{
    owner_.addValue(index_, name, ValueHolder::FLOAT, [value](Entry& e) {
        e.number = value;
        return true;
    });
}

void PresetRecording::Node::add(const char* name, double value)
{
    owner_.addValue(index_, name, ValueHolder::DOUBLE, [value](Entry& e) {
        e.number = value;
        return true;
    });
}

void PresetRecording::Node::add(const char* name, long value)
{
    owner_.addValue(index_, name, ValueHolder::LONG, [value](Entry& e) {
        e.whole = value;
        return true;
    });
}

void PresetRecording::Node::add(const char* name, unsigned int value)
{
    owner_.addValue(index_, name, ValueHolder::UINT32, [value](Entry& e) {
        e.unsignedWhole = value;
        return true;
    });
}

void PresetRecording::Node::add(const char* name, unsigned long long value)
{
    owner_.addValue(index_, name, ValueHolder::UINT64, [value](Entry& e) {
        e.unsignedWhole = value;
        return true;
    });
}

void PresetRecording::Node::add(const char* name, bool value)
{
    owner_.addValue(index_, name, ValueHolder::BOOL, [value](Entry& e) {
        e.flag = value;
        return true;
    });
}

void PresetRecording::Node::add(const char* name, const list& value)
{
    PresetRecording& r = owner_;
    r.addValue(index_, name, ValueHolder::LIST, [&r, &value](Entry& e) {
        const Index n = value.length();
        // Checked for the whole list at once, so a list is recorded in full or not at all.
        if (!r.hasRoom(0, 0, n))
            return false;
        e.data = static_cast<std::uint32_t>(r.values_.size());
        e.dataLength = static_cast<std::uint32_t>(n);
        for (Index k = 0; k < n; ++k)
            r.values_.push_back(value[k]);
        return true;
    });
}

void PresetRecording::Node::add(const char* name, const char* value)
{
    PresetRecording& r = owner_;
    const char* text = value != nullptr ? value : "";
    r.addValue(index_, name, ValueHolder::STRING, [&r, text](Entry& e) {
        const std::size_t n = std::strlen(text);
        // newChild has stored the name by now, so only the text counts: "abc" needs 4 bytes with
        // its zero.
        if (!r.hasRoom(0, n + 1, 0))
            return false;
        e.data = static_cast<std::uint32_t>(r.text_.size());
        e.dataLength = static_cast<std::uint32_t>(n);
        r.text_.insert(r.text_.end(), text, text + n);
        r.text_.push_back('\0');
        return true;
    });
}

float PresetRecording::Node::getFloat(const char* name)
{
    const Entry* e = owner_.valueOf(index_, name, ValueHolder::FLOAT);
    return e != nullptr ? static_cast<float>(e->number) : 0.0f;
}

double PresetRecording::Node::getDouble(const char* name)
{
    const Entry* e = owner_.valueOf(index_, name, ValueHolder::DOUBLE);
    return e != nullptr ? e->number : 0.0;
}

long PresetRecording::Node::getInt(const char* name)
{
    const Entry* e = owner_.valueOf(index_, name, ValueHolder::LONG);
    return e != nullptr ? e->whole : 0;
}

unsigned int PresetRecording::Node::getUInt32(const char* name)
{
    const Entry* e = owner_.valueOf(index_, name, ValueHolder::UINT32);
    return e != nullptr ? static_cast<unsigned int>(e->unsignedWhole) : 0;
}

unsigned long long PresetRecording::Node::getUInt64(const char* name)
{
    const Entry* e = owner_.valueOf(index_, name, ValueHolder::UINT64);
    return e != nullptr ? e->unsignedWhole : 0;
}

bool PresetRecording::Node::getBool(const char* name)
{
    const Entry* e = owner_.valueOf(index_, name, ValueHolder::BOOL);
    return e != nullptr && e->flag;
}

list PresetRecording::Node::getList(const char* name)
{
    list values;
    if (const Entry* e = owner_.valueOf(index_, name, ValueHolder::LIST)) {
        for (std::uint32_t k = 0; k < e->dataLength; ++k)
            values.push(owner_.values_[e->data + k]);
    }
    return values;
}

DataRef& PresetRecording::Node::getDataRef(const char* name) { return owner_.nowhere_.getDataRef(name); }
MultiDataRef& PresetRecording::Node::getMultiDataRef(const char* name) { return owner_.nowhere_.getMultiDataRef(name); }

const char* PresetRecording::Node::getString(const char* name)
{
    // The pointer leads into the recording's text, so it holds only until that grows or is cleared
    // by the next start.
    const Entry* e = owner_.valueOf(index_, name, ValueHolder::STRING);
    return e != nullptr ? owner_.text_.data() + e->data : "";
}

} // namespace DSPR
