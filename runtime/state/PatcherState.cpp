/*
 * Stores a tree of named values, each tagged with its kind by the variant alternative it occupies.
 * Writes pass through addValue, which keeps the first value given for a name, while typed reads go
 * through entry and demand exactly the stored kind. Nested states hang off entries by shared
 * pointer, either singly or in a series keyed by index. Non-const navigation builds missing levels
 * as it goes; const navigation throws instead.
 */
#include "runtime/state/PatcherState.h"

#include <stdexcept>

namespace DSPR {

namespace {

// Returns the nested state held by `holder`, first replacing any other value
// by a new empty nested state.
PatcherState& nestedStateOf(ValueHolder& holder)
{
    if (auto* nested = std::get_if<ValueHolder::SUBSTATE>(&holder.value)) {
        if (*nested)
            return **nested;
    }
    auto fresh = std::make_shared<PatcherState>();
    // The reference is taken before the pointer is moved away; the state itself stays where it is,
    // owned by the holder from then on.
    PatcherState& result = *fresh;
    holder.value.emplace<ValueHolder::SUBSTATE>(std::move(fresh));
    return result;
}

} // namespace

PatcherState& ValueHolder::operator[](Index index) const
{
    const auto& series = std::get<SUBSTATEMAP>(value);
    if (!series)
        throw std::out_of_range("state series index out of range");
    auto found = series->find(index);
    if (found == series->end() || !found->second)
        throw std::out_of_range("state series index out of range");
    // Constness stops at the shared pointer, so a const holder can still have its element filled
    // here.
    return nestedStateOf(*found->second);
}

PatcherStateInterface::~PatcherStateInterface() = default;

// Growth may rehash the table, but unordered_map keeps references to its elements valid, so
// holders returned by entry() survive later insertions.
PatcherState::PatcherState() { map_.max_load_factor(1.0f); }
PatcherState::~PatcherState() = default;

ValueHolder& PatcherState::entry(const char* name)
{
    // An existing entry is found without taking memory.
    auto found = map_.find(String::borrowed(name));
    if (found != map_.end())
        return found->second;
    // The new holder is of kind NONE. A typed getter on a missing name therefore throws, yet
    // leaves the name present: containsValue then returns true and a later add() for it changes
    // nothing.
    return map_.emplace(String(name), ValueHolder()).first->second;
}

const ValueHolder* PatcherState::find(const char* name) const
{
    auto found = map_.find(String::borrowed(name));
    return found == map_.end() ? nullptr : &found->second;
}

// Unlike add(), this replaces a value of another kind: asking for a sub-state under a name that
// holds a double discards the double.
PatcherStateInterface& PatcherState::getSubState(const char* name) { return nestedStateOf(entry(name)); }

PatcherStateInterface& PatcherState::getSubStateAt(const char* name, Index index)
{
    ValueHolder& holder = entry(name);
    auto* seriesPtr = std::get_if<ValueHolder::SUBSTATEMAP>(&holder.value);
    if (seriesPtr == nullptr || !*seriesPtr) {
        holder.value.emplace<ValueHolder::SUBSTATEMAP>(std::make_shared<IndexedSubStates>());
        // Fetched again because the earlier pointer was null or referred to an empty series
        // pointer that emplace has just destroyed.
        seriesPtr = std::get_if<ValueHolder::SUBSTATEMAP>(&holder.value);
    }
    IndexedSubStates& series = **seriesPtr;
    // Indexing inserts a null pointer for an unseen index, filled just below. Asking for index 5
    // of an empty series creates one element, not six.
    std::shared_ptr<ValueHolder>& element = series[index];
    if (!element)
        element = std::make_shared<ValueHolder>();
    return nestedStateOf(*element);
}

PatcherStateInterface& PatcherState::getSubState(const char* name) const
{
    const ValueHolder* holder = find(name);
    if (holder == nullptr)
        throw std::out_of_range("no state entry of that name");
    // An entry of another kind raises std::bad_variant_access here rather than being replaced, as
    // the non-const overload would do.
    const auto& nested = std::get<ValueHolder::SUBSTATE>(holder->value);
    if (!nested)
        throw std::out_of_range("no state entry of that name");
    return *nested;
}

PatcherStateInterface& PatcherState::getSubStateAt(const char* name, Index index) const
{
    const ValueHolder* holder = find(name);
    if (holder == nullptr)
        throw std::out_of_range("no state entry of that name");
    return (*holder)[index];
}

bool PatcherState::isEmpty() const { return map_.empty(); }

// Kind selects the alternative by position, so the stored type is fixed by the calling overload
// and not by conversion rules between the numeric types.
template <std::size_t Kind, typename V>
void PatcherState::addValue(const char* name, V&& value)
{
    // Checked before the value is forwarded, so on a duplicate name nothing is moved out of the
    // caller's local.
    if (map_.find(String::borrowed(name)) != map_.end())
        return;
    String key;
    key.append(name != nullptr ? name : "");
    // The holder is completed before it reaches the map; if building the value throws, no
    // half-made entry remains.
    ValueHolder holder;
    holder.value.template emplace<Kind>(std::forward<V>(value));
    map_.emplace(std::move(key), std::move(holder));
}

void PatcherState::add(const char* name, float value) { addValue<ValueHolder::FLOAT>(name, value); }
void PatcherState::add(const char* name, double value) { addValue<ValueHolder::DOUBLE>(name, value); }
void PatcherState::add(const char* name, long value) { addValue<ValueHolder::LONG>(name, value); }
void PatcherState::add(const char* name, unsigned int value) { addValue<ValueHolder::UINT32>(name, value); }
void PatcherState::add(const char* name, unsigned long long value) { addValue<ValueHolder::UINT64>(name, value); }
void PatcherState::add(const char* name, bool value) { addValue<ValueHolder::BOOL>(name, value); }

void PatcherState::add(const char* name, HolderPtr<ExternalBase>& value)
{
    // Taken over in every case; released here when the name already exists.
    HolderPtr<ExternalBase> taken(std::move(value));
    addValue<ValueHolder::EXTERNAL>(name, std::move(taken));
}

void PatcherState::add(const char* name, PatcherEventTarget* value) { addValue<ValueHolder::EVENTTARGET>(name, value); }
void PatcherState::add(const char* name, const list& value) { addValue<ValueHolder::LIST>(name, value); }

void PatcherState::add(const char* name, DataRef& value)
{
    // Moved before the name is checked, as with the external pointer above. On a duplicate, what
    // the local received is destroyed on return and the older entry stays.
    DataRef taken(std::move(value));
    addValue<ValueHolder::DATAREF>(name, std::move(taken));
}

void PatcherState::add(const char* name, MultiDataRef& value)
{
    MultiDataRef taken(std::move(value));
    addValue<ValueHolder::MULTIREF>(name, std::move(taken));
}

void PatcherState::add(const char* name, SampleValue* value) { addValue<ValueHolder::SIGNAL>(name, value); }
void PatcherState::add(const char* name, const char* value) { addValue<ValueHolder::STRING>(name, String(value)); }

// The getters do no numeric conversion: after add("gain", 0.5f), getFloat("gain") returns 0.5, but
// getDouble("gain") throws std::bad_variant_access.
float PatcherState::getFloat(const char* name) { return std::get<ValueHolder::FLOAT>(entry(name).value); }
double PatcherState::getDouble(const char* name) { return std::get<ValueHolder::DOUBLE>(entry(name).value); }
long PatcherState::getInt(const char* name) { return std::get<ValueHolder::LONG>(entry(name).value); }
unsigned int PatcherState::getUInt32(const char* name) { return std::get<ValueHolder::UINT32>(entry(name).value); }
unsigned long long PatcherState::getUInt64(const char* name) { return std::get<ValueHolder::UINT64>(entry(name).value); }
bool PatcherState::getBool(const char* name) { return std::get<ValueHolder::BOOL>(entry(name).value); }

HolderPtr<ExternalBase> PatcherState::getExternalPtr(const char* name)
{
    // Hands the holder over by move instead of copying it. The entry stays under its name with
    // kind EXTERNAL, so containsValue still reports it afterwards.
    return std::move(std::get<ValueHolder::EXTERNAL>(entry(name).value));
}

PatcherEventTarget* PatcherState::getEventTarget(const char* name) { return std::get<ValueHolder::EVENTTARGET>(entry(name).value); }
list PatcherState::getList(const char* name) { return std::get<ValueHolder::LIST>(entry(name).value); }
// The reference points into the stored entry, so changes made through it are kept in the state. It
// ends when the state is destroyed or the entry is replaced by a sub-state.
DataRef& PatcherState::getDataRef(const char* name) { return std::get<ValueHolder::DATAREF>(entry(name).value); }
MultiDataRef& PatcherState::getMultiDataRef(const char* name) { return std::get<ValueHolder::MULTIREF>(entry(name).value); }
SampleValue* PatcherState::getSignal(const char* name) { return std::get<ValueHolder::SIGNAL>(entry(name).value); }
const char* PatcherState::getString(const char* name) { return std::get<ValueHolder::STRING>(entry(name).value).c_str(); }

bool PatcherState::containsValue(const char* name) const { return find(name) != nullptr; }

// Being noexcept, this relies on find and get_if, which report a missing name or wrong kind as
// null, instead of the throwing getters. The output argument is written only on success, so a
// caller can preset it with a fallback.
bool getPresetParameterValue(const PatcherState& preset, const char* name, ParameterValue& value) noexcept
{
    const ValueHolder* holder = preset.find(name);
    const auto* nested = holder != nullptr ? std::get_if<ValueHolder::SUBSTATE>(&holder->value) : nullptr;
    if (nested == nullptr || !*nested)
        return false;
    const ValueHolder* stored = (*nested)->find("value");
    // Only kind DOUBLE counts: a "value" entry added as the float 0.5f yields false, while the
    // double 0.5 is returned.
    const auto* number = stored != nullptr ? std::get_if<ValueHolder::DOUBLE>(&stored->value) : nullptr;
    if (number == nullptr)
        return false;
    value = *number;
    return true;
}

// The dummy owns one list, one DataRef and one MultiDataRef because the reference getters need
// real objects to return. Its sub-states are the dummy itself, so those objects are shared by
// every name at every depth.
PatcherStateDummy::PatcherStateDummy() = default;
PatcherStateDummy::~PatcherStateDummy() = default;

} // namespace DSPR
