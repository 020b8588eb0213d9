#pragma once

#include "runtime/state/PatcherState.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace DSPR {

// A patcher's preset written into memory taken beforehand, so that the audio
// thread can copy the preset between two blocks without allocating; another
// thread turns the recording into a state store when it needs one.
//
// A recording keeps what the preset's JSON form keeps (PresetJSON.h):
// numbers of every kind, texts, lists and nested states, alone and in indexed
// series. In-memory references (externals, event targets, data refs,
// signals) are left out, and left with the caller. As in the state store,
// add() never overwrites and getSubState turns a value of another kind into
// a nested state.
//
// An entry that finds no room is left out and the recording is marked
// incomplete. Recording once with growth allowed (off the audio thread)
// measures the room a preset needs.
class PresetRecording {
public:
    PresetRecording();
    ~PresetRecording();
    PresetRecording(const PresetRecording&) = delete;
    PresetRecording& operator=(const PresetRecording&) = delete;

    // Room for this many entries, bytes of names and texts, and list values.
    // Allocates: not while a recording that may not grow is being made.
    void reserve(Index entries, Index textBytes, Index listValues);

    // Starts a new recording and returns its root, to hand to getPreset.
    // Without `mayGrow` nothing is allocated until the next start.
    PatcherStateInterface& start(bool mayGrow);

    // Whether a recording was started since construction.
    bool recorded() const noexcept { return recorded_; }
    // Whether every entry of the last recording found room.
    bool complete() const noexcept { return complete_; }
    Index entriesUsed() const noexcept { return entries_.size(); }
    Index textBytesUsed() const noexcept { return text_.size(); }
    Index listValuesUsed() const noexcept { return values_.size(); }

    // A number the recording's owner keeps with it (the engine: the client
    // requests the recorded preset reflects).
    std::uint64_t stamp = 0;

    // One parameter's value to write instead of the recorded one: in the
    // top-level nested state of that name, its "value" when that is a double.
    using ValueOverride = std::pair<std::string, double>;

    // Adds the recorded preset to `state` (allocates), with the overrides.
    void copyTo(PatcherState& state, const std::vector<ValueOverride>& overrides = {}) const;

private:
    struct Entry {
        std::uint32_t name = 0;       // offset of the name in the text
        std::uint32_t nameLength = 0; // without its terminating zero
        std::uint32_t nameHash = 0;   // the state store's key hash of the name
        std::int32_t parent = -1;
        int kind = ValueHolder::NONE;
        std::int64_t seriesIndex = -1;   // an element of a series: its index
        double number = 0;               // FLOAT, DOUBLE
        long whole = 0;                  // LONG
        std::uint64_t unsignedWhole = 0; // UINT32, UINT64
        bool flag = false;               // BOOL
        std::uint32_t data = 0;          // STRING: offset in the text; LIST: in the values
        std::uint32_t dataLength = 0;
        std::int32_t first = -1; // children, in the order they came
        std::int32_t last = -1;
        std::int32_t next = -1;
    };

    // A nested state of the recording, as patch code sees it.
    class Node final : public PatcherStateInterface {
    public:
        Node(PresetRecording& owner, std::int32_t index) noexcept : owner_(owner), index_(index) {}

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
        void add(const char*, HolderPtr<ExternalBase>&) override {}
        void add(const char*, PatcherEventTarget*) override {}
        void add(const char* name, const list& value) override;
        void add(const char*, DataRef&) override {}
        void add(const char*, MultiDataRef&) override {}
        void add(const char*, SampleValue*) override {}
        void add(const char* name, const char* value) override;

        float getFloat(const char* name) override;
        double getDouble(const char* name) override;
        long getInt(const char* name) override;
        unsigned int getUInt32(const char* name) override;
        unsigned long long getUInt64(const char* name) override;
        bool getBool(const char* name) override;
        HolderPtr<ExternalBase> getExternalPtr(const char*) override { return HolderPtr<ExternalBase>(); }
        PatcherEventTarget* getEventTarget(const char*) override { return nullptr; }
        list getList(const char* name) override;
        DataRef& getDataRef(const char* name) override;
        MultiDataRef& getMultiDataRef(const char* name) override;
        SampleValue* getSignal(const char*) override { return nullptr; }
        const char* getString(const char* name) override;

        bool containsValue(const char* name) const override;

    private:
        PresetRecording& owner_;
        const std::int32_t index_;
    };

    std::int32_t findChild(std::int32_t parent, const char* name) const noexcept;
    std::int32_t findElement(std::int32_t series, Index index) const noexcept;
    // A new child of `parent`, or -1 (and the recording incomplete) without room.
    std::int32_t newChild(std::int32_t parent, const char* name, int kind, std::int64_t seriesIndex = -1);
    // The child of that name as a nested state (or series), made when needed.
    std::int32_t nestedChild(std::int32_t parent, const char* name, int kind);
    template <typename Set>
    void addValue(std::int32_t parent, const char* name, int kind, Set&& set);
    const Entry* valueOf(std::int32_t parent, const char* name, int kind) const noexcept;
    PatcherStateInterface& node(std::int32_t index);
    // The index of named entries by parent and name: open addressing over a
    // table kept at least twice the entries' room.
    std::size_t firstSlot(std::int32_t parent, std::uint32_t hash) const noexcept;
    void index(std::int32_t entry);
    void rebuildIndex(std::size_t slots);
    bool hasRoom(Index entries, Index textBytes, Index listValues) const noexcept;
    void copyChildren(std::int32_t parent, PatcherStateInterface& into, const std::vector<ValueOverride>* overrides,
        const double* valueOverride) const;

    std::vector<Entry> entries_;
    std::vector<std::int32_t> slots_; // entry indices, -1 for none
    std::vector<char> text_;
    std::vector<double> values_;
    std::deque<Node> nodes_;
    // The room reserved (what a recording that may not grow can fill).
    Index entryRoom_ = 0;
    Index textRoom_ = 0;
    Index valueRoom_ = 0;
    bool mayGrow_ = true;
    bool recorded_ = false;
    bool complete_ = true;
    // What an entry without room reads and writes: nothing.
    PatcherStateDummy nowhere_;
};

} // namespace DSPR
