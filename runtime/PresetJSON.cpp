/*
 * Carries preset states to and from JSON and copies one state into another. writeState and
 * readObject recurse through nested states and series of states, and readArray sorts out which
 * kind of array it has met; copyState walks a state as writeState does, but adds each value under
 * its own type. A trip through JSON keeps less: numbers come back as doubles, while booleans,
 * empty lists and empty series do not come back.
 */
#include "PresetJSON.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace DSPR {

using nlohmann::json;

namespace {

// An absent series counts as 0 states, so callers need no null test of their own before looping.
Index seriesLength(const ValueHolder& holder)
{
    const auto& series = std::get<ValueHolder::SUBSTATEMAP>(holder.value);
    return series ? series->size() : 0;
}

json writeState(const PatcherState& state);

json writeList(const list& values)
{
    // An empty list is written as null instead of an empty array; readObject skips nulls, so the
    // entry is absent after reading.
    if (values.empty())
        return nullptr;
    json array = json::array();
    for (const double v : values)
        array.push_back(v);
    return array;
}

json writeState(const PatcherState& state)
{
    // Starts as null and becomes an object at the first assignment by name, so a state with
    // nothing to save yields null rather than an empty object.
    json result;
    for (const auto& entry : state) {
        const char* name = entry.first.c_str();
        const ValueHolder& holder = entry.second;
        switch (holder.getType()) {
        // -1 is the signed form of std::variant_npos, the index of a variant that lost its value.
        // The throw abandons the whole write, with the same exception std::get would raise.
        case -1:
            throw std::bad_variant_access();
        case ValueHolder::FLOAT:
            // JSON numbers are held as doubles, so the float is widened exactly: 0.1f is written
            // as 0.10000000149011612.
            result[name] = static_cast<double>(std::get<ValueHolder::FLOAT>(holder.value));
            break;
        case ValueHolder::DOUBLE:
            result[name] = std::get<ValueHolder::DOUBLE>(holder.value);
            break;
        case ValueHolder::LONG:
            // This cast and the two below select the library's own signed or unsigned 64-bit
            // integer, whatever the width of the held type.
            result[name] = static_cast<std::int64_t>(std::get<ValueHolder::LONG>(holder.value));
            break;
        case ValueHolder::UINT32:
            result[name] = static_cast<std::uint64_t>(std::get<ValueHolder::UINT32>(holder.value));
            break;
        case ValueHolder::UINT64:
            result[name] = static_cast<std::uint64_t>(std::get<ValueHolder::UINT64>(holder.value));
            break;
        case ValueHolder::BOOL:
            result[name] = std::get<ValueHolder::BOOL>(holder.value);
            break;
        case ValueHolder::STRING:
            result[name] = std::get<ValueHolder::STRING>(holder.value).c_str();
            break;
        case ValueHolder::LIST:
            result[name] = writeList(std::get<ValueHolder::LIST>(holder.value));
            break;
        case ValueHolder::SUBSTATE: {
            const auto& nested = std::get<ValueHolder::SUBSTATE>(holder.value);
            result[name] = nested ? writeState(*nested) : json();
            break;
        }
        case ValueHolder::SUBSTATEMAP: {
            const Index n = seriesLength(holder);
            // An empty series leaves no key at all, unlike an empty list, whose key is written
            // with null.
            if (n == 0)
                break;
            json array = json::array();
            // A state with nothing to save is pushed as null, which holds its place so that later
            // states keep their index in the array.
            for (Index i = 0; i < n; ++i)
                array.push_back(writeState(holder[i]));
            result[name] = std::move(array);
            break;
        }
        default:
            // None, externals, event targets, data refs and signals live in
            // memory only.
            break;
        }
    }
    return result;
}

[[noreturn]] void notAnObject(const json& value)
{
    // Like the type and range errors thrown below, this derives from json::exception, so one
    // handler can catch them all.
    throw json::invalid_iterator::create(207, "cannot use key() for non-object iterators", &value);
}

void readObject(const json& object, PatcherStateInterface& state, int depth);

// Here depth is that of the object holding the array; the array itself does not count as a level.
void readArray(const char* name, const json& array, PatcherStateInterface& state, int depth)
{
    if (array.empty())
        return;
    // The first element decides how the array is read: a number makes it a list, an object makes
    // it a series of states, and an array starting with anything else is passed over.
    const json& first = array.front();
    if (first.is_number()) {
        list values;
        values.reserve(array.size());
        for (const json& element : array) {
            // A list must hold numbers throughout: [1, 2, "a"] throws at the third element, before
            // state.add, so no partial list is stored.
            if (!element.is_number())
                throw json::type_error::create(302, std::string("type must be number, but is ") + element.type_name(), &element);
            values.push(element.get<double>());
        }
        state.add(name, values);
    } else if (first.is_object()) {
        for (Index i = 0; i < array.size(); ++i)
            readObject(array[i], state.getSubStateAt(name, i), depth + 1);
    }
}

// Adds to the state as it goes and clears nothing first. Entries added before a throw stay in the
// state, so a caller that catches the error should discard the state or accept it half filled.
void readObject(const json& object, PatcherStateInterface& state, int depth)
{
    if (object.is_null())
        return;
    if (!object.is_object())
        notAnObject(object);
    // The outermost object has depth 0, so maxPresetDepth levels may lie below it. The limit
    // bounds the recursion, and with it the stack that a deeply nested preset can use.
    if (depth > maxPresetDepth)
        throw json::out_of_range::create(410, "preset objects nested too deeply", &object);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const char* name = it.key().c_str();
        const json& value = it.value();
        switch (value.type()) {
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            // Integers pass through double too, so whole numbers above 2^53 may be rounded:
            // 9007199254740993 becomes 9007199254740992.
            state.add(name, value.get<double>());
            break;
        case json::value_t::string:
            state.add(name, value.get_ref<const std::string&>().c_str());
            break;
        case json::value_t::object:
            readObject(value, state.getSubState(name), depth + 1);
            break;
        case json::value_t::array:
            readArray(name, value, state, depth);
            break;
        default:
            // Booleans, nulls and binary values carry nothing a preset holds.
            break;
        }
    }
}

// Merges the source into the destination without clearing it first. Since no JSON lies between,
// integers keep their full width and booleans are carried over.
void copyState(const PatcherState& source, PatcherStateInterface& destination)
{
    for (const auto& entry : source) {
        const char* name = entry.first.c_str();
        const ValueHolder& holder = entry.second;
        switch (holder.getType()) {
        case -1:
            throw std::bad_variant_access();
        case ValueHolder::FLOAT:
            destination.add(name, std::get<ValueHolder::FLOAT>(holder.value));
            break;
        case ValueHolder::DOUBLE:
            destination.add(name, std::get<ValueHolder::DOUBLE>(holder.value));
            break;
        case ValueHolder::LONG:
            destination.add(name, std::get<ValueHolder::LONG>(holder.value));
            break;
        case ValueHolder::UINT32:
            destination.add(name, std::get<ValueHolder::UINT32>(holder.value));
            break;
        case ValueHolder::UINT64:
            destination.add(name, std::get<ValueHolder::UINT64>(holder.value));
            break;
        case ValueHolder::BOOL:
            destination.add(name, std::get<ValueHolder::BOOL>(holder.value));
            break;
        case ValueHolder::STRING:
            destination.add(name, std::get<ValueHolder::STRING>(holder.value).c_str());
            break;
        case ValueHolder::LIST:
            destination.add(name, std::get<ValueHolder::LIST>(holder.value));
            break;
        case ValueHolder::SUBSTATE: {
            const auto& nested = std::get<ValueHolder::SUBSTATE>(holder.value);
            // The substate is requested even when the source's pointer is null, so a null substate
            // and an empty one have the same effect on the destination.
            PatcherStateInterface& target = destination.getSubState(name);
            if (nested)
                copyState(*nested, target);
            break;
        }
        case ValueHolder::SUBSTATEMAP: {
            const Index n = seriesLength(holder);
            for (Index i = 0; i < n; ++i)
                copyState(holder[i], destination.getSubStateAt(name, i));
            break;
        }
        // The memory-only types that writeState leaves out are left out of copies as well.
        default:
            break;
        }
    }
}

} // namespace

json convertPresetToJSONObj(const PatcherState& state) { return writeState(state); }

// A null leaves the state as it is, and any other value that is not an object throws.
void convertJSONObjToPreset(const json& object, PatcherStateInterface& state) { readObject(object, state, 0); }

void copyPreset(const PatcherState& source, PatcherStateInterface& destination) { copyState(source, destination); }

} // namespace DSPR
