#pragma once

#include "runtime/patcher/DataRef.h"
#include "runtime/foundation/Lists.h"
#include "runtime/patcher/PatcherInterface.h"
#include "runtime/foundation/Pointers.h"
#include "runtime/foundation/Strings.h"
#include "runtime/foundation/Types.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <variant>

namespace DSPR {

class PatcherState;
struct ValueHolder;

// A numbered series of nested states: exactly the indices that were asked for.
using IndexedSubStates = std::unordered_map<Index, std::shared_ptr<ValueHolder>>;

// One stored value; the alternative's index is its kind.
using ValueVariant = std::variant<std::monostate, // 0 none: created, never set
    float,                                        // 1
    double,                                       // 2
    long,                                         // 3 signed 64-bit
    unsigned int,                                 // 4
    bool,                                         // 5
    HolderPtr<ExternalBase>,                      // 6
    std::shared_ptr<PatcherState>,                // 7 nested state
    PatcherEventTarget*,                          // 8 not owned
    std::shared_ptr<IndexedSubStates>,            // 9 indexed nested states
    list,                                         // 10
    DataRef,                                      // 11
    MultiDataRef,                                 // 12
    SampleValue*,                                 // 13 signal, not owned
    String,                                       // 14
    unsigned long long>;                          // 15

struct ValueHolder {
    enum Kind : int {
        NONE = 0,
        FLOAT = 1,
        DOUBLE = 2,
        LONG = 3,
        UINT32 = 4,
        BOOL = 5,
        EXTERNAL = 6,
        SUBSTATE = 7,
        EVENTTARGET = 8,
        SUBSTATEMAP = 9,
        LIST = 10,
        DATAREF = 11,
        MULTIREF = 12,
        SIGNAL = 13,
        STRING = 14,
        UINT64 = 15,
    };

    ValueVariant value;

    // The kind of the stored value; -1 for a holder that lost its value.
    int getType() const noexcept { return value.valueless_by_exception() ? -1 : static_cast<int>(value.index()); }

    // The nested state at `index` of an indexed series. Another kind raises
    // std::bad_variant_access and a missing index std::out_of_range; an element
    // that exists without holding a nested state is given an empty one first.
    PatcherState& operator[](Index index) const;
};

// Where patch code writes and reads a tree of named, typed values.
class PatcherStateInterface {
public:
    virtual ~PatcherStateInterface();

    virtual PatcherStateInterface& getSubState(const char* name) = 0;
    virtual PatcherStateInterface& getSubStateAt(const char* name, Index index) = 0;
    virtual PatcherStateInterface& getSubState(const char* name) const = 0;
    virtual PatcherStateInterface& getSubStateAt(const char* name, Index index) const = 0;
    virtual bool isEmpty() const = 0;

    virtual void add(const char* name, float value) = 0;
    virtual void add(const char* name, double value) = 0;
    virtual void add(const char* name, long value) = 0;
    virtual void add(const char* name, unsigned int value) = 0;
    virtual void add(const char* name, unsigned long long value) = 0;
    virtual void add(const char* name, bool value) = 0;
    virtual void add(const char* name, HolderPtr<ExternalBase>& value) = 0;
    virtual void add(const char* name, PatcherEventTarget* value) = 0;
    virtual void add(const char* name, const list& value) = 0;
    virtual void add(const char* name, DataRef& value) = 0;
    virtual void add(const char* name, MultiDataRef& value) = 0;
    virtual void add(const char* name, SampleValue* value) = 0;
    virtual void add(const char* name, const char* value) = 0;

    virtual float getFloat(const char* name) = 0;
    virtual double getDouble(const char* name) = 0;
    virtual long getInt(const char* name) = 0;
    virtual unsigned int getUInt32(const char* name) = 0;
    virtual unsigned long long getUInt64(const char* name) = 0;
    virtual bool getBool(const char* name) = 0;
    virtual HolderPtr<ExternalBase> getExternalPtr(const char* name) = 0;
    virtual PatcherEventTarget* getEventTarget(const char* name) = 0;
    virtual list getList(const char* name) = 0;
    virtual DataRef& getDataRef(const char* name) = 0;
    virtual MultiDataRef& getMultiDataRef(const char* name) = 0;
    virtual SampleValue* getSignal(const char* name) = 0;
    virtual const char* getString(const char* name) = 0;

    virtual bool containsValue(const char* name) const = 0;
};

struct StringEqual {
    bool operator()(const String& a, const String& b) const noexcept { return a == b; }
};

// The state store: a string-keyed map of typed values and nested states.
//
// add() never overwrites an existing entry. The non-const getters create an
// entry holding none for a missing name and raise std::bad_variant_access
// when the entry holds another kind. The const sub-state getters create
// nothing and raise std::out_of_range for a missing name.
class PatcherState : public PatcherStateInterface {
public:
    using Map = std::unordered_map<String, ValueHolder, StringHasher, StringEqual>;

    PatcherState();
    ~PatcherState() override;
    PatcherState(const PatcherState&) = delete;
    PatcherState& operator=(const PatcherState&) = delete;

    PatcherStateInterface& getSubState(const char* name) override;
    PatcherStateInterface& getSubStateAt(const char* name, Index index) override;
    PatcherStateInterface& getSubState(const char* name) const override;
    PatcherStateInterface& getSubStateAt(const char* name, Index index) const override;
    bool isEmpty() const override;

    void add(const char* name, float value) override;
    void add(const char* name, double value) override;
    void add(const char* name, long value) override;
    void add(const char* name, unsigned int value) override;
    void add(const char* name, unsigned long long value) override;
    void add(const char* name, bool value) override;
    void add(const char* name, HolderPtr<ExternalBase>& value) override;
    void add(const char* name, PatcherEventTarget* value) override;
    void add(const char* name, const list& value) override;
    void add(const char* name, DataRef& value) override;
    void add(const char* name, MultiDataRef& value) override;
    void add(const char* name, SampleValue* value) override;
    void add(const char* name, const char* value) override;

    float getFloat(const char* name) override;
    double getDouble(const char* name) override;
    long getInt(const char* name) override;
    unsigned int getUInt32(const char* name) override;
    unsigned long long getUInt64(const char* name) override;
    bool getBool(const char* name) override;
    HolderPtr<ExternalBase> getExternalPtr(const char* name) override;
    PatcherEventTarget* getEventTarget(const char* name) override;
    list getList(const char* name) override;
    DataRef& getDataRef(const char* name) override;
    MultiDataRef& getMultiDataRef(const char* name) override;
    SampleValue* getSignal(const char* name) override;
    const char* getString(const char* name) override;

    bool containsValue(const char* name) const override;

    // The entries, in no particular order (for the preset codec and copies).
    Map::const_iterator begin() const { return map_.begin(); }
    Map::const_iterator end() const { return map_.end(); }
    Index size() const { return map_.size(); }
    // The holder stored under `name`, or null. Takes no memory, nor does a
    // non-const getter or add() for a name that is already there.
    const ValueHolder* find(const char* name) const;

private:
    template <std::size_t Kind, typename V>
    void addValue(const char* name, V&& value);
    ValueHolder& entry(const char* name);

    Map map_;
};

// The value a preset gives a parameter in the form patchers write it: the
// double under "value" in the nested state named like the parameter. Reads
// the store without changing it or taking memory; false when there is none.
bool getPresetParameterValue(const PatcherState& preset, const char* name, ParameterValue& value) noexcept;

// The do-nothing state handed to a patcher that has nothing to restore.
class PatcherStateDummy : public PatcherStateInterface {
public:
    PatcherStateDummy();
    ~PatcherStateDummy() override;

    PatcherStateInterface& getSubState(const char*) override { return *this; }
    PatcherStateInterface& getSubStateAt(const char*, Index) override { return *this; }
    PatcherStateInterface& getSubState(const char*) const override { return const_cast<PatcherStateDummy&>(*this); }
    PatcherStateInterface& getSubStateAt(const char*, Index) const override { return const_cast<PatcherStateDummy&>(*this); }
    bool isEmpty() const override { return true; }

    void add(const char*, float) override {}
    void add(const char*, double) override {}
    void add(const char*, long) override {}
    void add(const char*, unsigned int) override {}
    void add(const char*, unsigned long long) override {}
    void add(const char*, bool) override {}
    void add(const char*, HolderPtr<ExternalBase>&) override {}
    void add(const char*, PatcherEventTarget*) override {}
    void add(const char*, const list&) override {}
    void add(const char*, DataRef&) override {}
    void add(const char*, MultiDataRef&) override {}
    void add(const char*, SampleValue*) override {}
    void add(const char*, const char*) override {}

    float getFloat(const char*) override { return 0; }
    double getDouble(const char*) override { return 0; }
    long getInt(const char*) override { return 0; }
    unsigned int getUInt32(const char*) override { return 0; }
    unsigned long long getUInt64(const char*) override { return 0; }
    bool getBool(const char*) override { return false; }
    HolderPtr<ExternalBase> getExternalPtr(const char*) override { return HolderPtr<ExternalBase>(); }
    PatcherEventTarget* getEventTarget(const char*) override { return nullptr; }
    list getList(const char*) override { return list_; }
    DataRef& getDataRef(const char*) override { return dataRef_; }
    MultiDataRef& getMultiDataRef(const char*) override { return multiDataRef_; }
    SampleValue* getSignal(const char*) override { return nullptr; }
    const char* getString(const char*) override { return ""; }

    bool containsValue(const char*) const override { return false; }

private:
    list list_;
    DataRef dataRef_;
    MultiDataRef multiDataRef_;
};

} // namespace DSPR
