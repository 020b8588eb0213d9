/*
 * Turns a patcher's state into a JSON tree, adds such a tree back to a state, and copies one state
 * straight into another. Writing and copying visit each holder's variant and choose by its C++
 * type, while reading chooses by the JSON type. All three recurse through nested states and
 * indexed series. Reading reports bad content by throwing, with no rollback of what it has added.
 */
#include "runtime/state/PresetJSON.h"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>
#include <variant>

namespace DSPR {

using nlohmann::json;

namespace {

json writeState(const PatcherState& state);

json writeList(const list& values)
{
    // The reader skips nulls, so an empty list does not come back from a round trip.
    if (values.empty())
        return nullptr;
    json array = json::array();
    for (const double v : values)
        array.push_back(v);
    return array;
}

template <typename T, typename... Ts>
constexpr bool isOneOf = (std::is_same<T, Ts>::value || ...);

json writeState(const PatcherState& state)
{
    // A fresh json is null and turns into an object at the first result[name], which is why a
    // state without entries stays null.
    json result;
    for (const auto& entry : state) {
        const char* name = entry.first.c_str();
        const ValueHolder& holder = entry.second;
        // A holder that lost its value raises std::bad_variant_access.
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (isOneOf<T, float, double>)
                    result[name] = static_cast<double>(value);
                else if constexpr (isOneOf<T, unsigned int, unsigned long long>)
                    result[name] = static_cast<std::uint64_t>(value);
                else if constexpr (std::is_same<T, long>::value)
                    result[name] = static_cast<std::int64_t>(value);
                else if constexpr (std::is_same<T, bool>::value)
                    result[name] = value;
                else if constexpr (std::is_same<T, String>::value)
                    result[name] = value.c_str();
                else if constexpr (std::is_same<T, list>::value)
                    result[name] = writeList(value);
                else if constexpr (std::is_same<T, std::shared_ptr<PatcherState>>::value)
                    result[name] = value ? writeState(*value) : json();
                else if constexpr (std::is_same<T, std::shared_ptr<IndexedSubStates>>::value) {
                    const Index n = value ? value->size() : 0;
                    // This return leaves only the lambda: the entry is skipped and the loop goes
                    // on to the next one.
                    if (n == 0)
                        return;
                    json array = json::array();
                    for (Index i = 0; i < n; ++i)
                        array.push_back(writeState(holder[i]));
                    result[name] = std::move(array);
                }
                // None, externals, event targets, data refs and signals live
                // in memory only.
            },
            holder.value);
    }
    return result;
}

[[noreturn]] void notAnObject(const json& value)
{
    // The number and text are those the library itself uses for key() on a non-object, so callers
    // see one kind of error.
    throw json::invalid_iterator::create(207, "cannot use key() for non-object iterators", &value);
}

// Declared ahead because readArray and readObject call each other.
void readObject(const json& object, PatcherStateInterface& state, int depth);

void readArray(const char* name, const json& array, PatcherStateInterface& state, int depth)
{
    if (array.empty())
        return;
    const json& first = array.front();
    if (first.is_number()) {
        // The list is filled before add is called, so [1, 2, "x"] throws at the third element
        // without leaving a shortened list under this name.
        list values;
        values.reserve(array.size());
        for (const json& element : array) {
            if (!element.is_number())
                throw json::type_error::create(302, std::string("type must be number, but is ") + element.type_name(), &element);
            values.push(element.get<double>());
        }
        state.add(name, values);
    } else if (first.is_object()) {
        // getSubStateAt runs before the null test in readObject, so a null after the first element
        // still claims its index: [{..}, null, {..}] asks for 0, 1 and 2.
        for (Index i = 0; i < array.size(); ++i)
            readObject(array[i], state.getSubStateAt(name, i), depth + 1);
    }
}

void readObject(const json& object, PatcherStateInterface& state, int depth)
{
    // Null is how writeState expresses a state without entries.
    if (object.is_null())
        return;
    if (!object.is_object())
        notAnObject(object);
    // The root has depth 0, so an object at depth 256 is still read and one at 257 throws before
    // its members are touched. This bounds the recursion.
    if (depth > maxPresetDepth)
        throw json::out_of_range::create(410, "preset objects nested too deeply", &object);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const char* name = it.key().c_str();
        const json& value = it.value();
        switch (value.type()) {
        // JSON integers become doubles too, so whole numbers beyond 2^53 may be rounded.
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            state.add(name, value.get<double>());
            break;
        case json::value_t::string:
            state.add(name, value.get_ref<const std::string&>().c_str());
            break;
        case json::value_t::object:
            readObject(value, state.getSubState(name), depth + 1);
            break;
        case json::value_t::array:
            // An array adds no depth itself; readArray counts one level for the objects in it.
            readArray(name, value, state, depth);
            break;
        default:
            // Booleans, nulls and binary values carry nothing a preset holds.
            break;
        }
    }
}

// Unlike a trip through JSON, this keeps each number's own type, since the variant's type picks
// the add overload.
void copyState(const PatcherState& source, PatcherStateInterface& destination)
{
    for (const auto& entry : source) {
        const char* name = entry.first.c_str();
        const ValueHolder& holder = entry.second;
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (isOneOf<T, float, double, long, unsigned int, unsigned long long, bool, list>)
                    destination.add(name, value);
                else if constexpr (std::is_same<T, String>::value)
                    destination.add(name, value.c_str());
                else if constexpr (std::is_same<T, std::shared_ptr<PatcherState>>::value) {
                    // The nested state is requested even when the pointer is null, whereas a
                    // series without elements requests nothing.
                    PatcherStateInterface& target = destination.getSubState(name);
                    if (value)
                        copyState(*value, target);
                } else if constexpr (std::is_same<T, std::shared_ptr<IndexedSubStates>>::value) {
                    const Index n = value ? value->size() : 0;
                    for (Index i = 0; i < n; ++i)
                        copyState(holder[i], destination.getSubStateAt(name, i));
                }
            },
            holder.value);
    }
}

} // namespace

json convertPresetToJSONObj(const PatcherState& state) { return writeState(state); }

void convertJSONObjToPreset(const json& object, PatcherStateInterface& state) { readObject(object, state, 0); }

void copyPreset(const PatcherState& source, PatcherStateInterface& destination) { copyState(source, destination); }

} // namespace DSPR
