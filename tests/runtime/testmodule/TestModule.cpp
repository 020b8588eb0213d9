// A tiny external module for the loader's tests: a one-channel gain with a
// second, read-only parameter that counts the clock events it received.
// Built in several forms:
//   TEST_MODULE_PARTIAL     knows only a few of its functions' names
//   TEST_MODULE_MAJOR=n     reports interface version n.3 (default 1)
//   TEST_MODULE_NO_ENTRY    exports its entry point under another name
#include "runtime/external/ExternalModule.h"

#include <cstring>

#ifndef TEST_MODULE_MAJOR
#define TEST_MODULE_MAJOR 1
#endif

// extern "C" keeps the name unmangled, so the loader can look it up as plain text; default
// visibility exports it even from a build that hides symbols.
#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace DSPR;

// Read by the tests through the system's dynamic loader.
extern "C" {
// Counts entry point calls and never goes down, so two calls on the same loaded image read 2.
__attribute__((visibility("default"))) int testmodule_initializations = 0;
__attribute__((visibility("default"))) int testmodule_live = 0;
}

namespace {

// Null until the entry point stores the host's getter here. One value per loaded image, shared by
// all instances; process and deleteExternal call through it.
ext::FunctionGetter host = nullptr;

template <typename F>
F hostFunction(const char* name)
{
    // The cast checks nothing, so F must be the exact type of the function that the host returns
    // for this name.
    return reinterpret_cast<F>(host(name));
}

struct Gain {
    double gain = 1;
    double clocks = 0;
    void* external = nullptr;
};

Gain& self(ext::Handle handle) { return *static_cast<Gain*>(handle); }

void getInterfaceVersion(std::int32_t* major, std::int32_t* minor)
{
    *major = TEST_MODULE_MAJOR;
    *minor = 3;
}

ext::Handle createExternal()
{
    ++testmodule_live;
    return new Gain();
}

void deleteExternal(ext::Handle handle)
{
    --testmodule_live;
    delete &self(handle);
    // The log call comes after the delete and uses nothing of the instance, but it still needs the
    // host's getter to be callable.
    hostFunction<ext::HostLog>("log")(0, "testmodule: external deleted");
}

void initialize(ext::Handle handle, void* external) { self(handle).external = external; }
Index one(ext::Handle) { return 1; }
Index none(ext::Handle) { return 0; }
Index two(ext::Handle) { return 2; }
// Registered for both the name and the id, so the two texts agree; null marks an index past 1.
const char* parameterName(ext::Handle, ParameterIndex i) { return i == 0 ? "gain" : i == 1 ? "clocks" : nullptr; }

void parameterInfo(ext::Handle, ParameterIndex i, ParameterInfo* info)
{
    info->min = 0;
    info->max = i == 0 ? 2 : 1000;
    info->initialValue = i == 0 ? 1 : 0;
}

ParameterValue parameterValue(ext::Handle handle, ParameterIndex i)
{
    return i == 0 ? self(handle).gain : i == 1 ? self(handle).clocks : 0;
}

void setParameterValue(ext::Handle handle, ParameterIndex i, ParameterValue v, MillisecondTime)
{
    // Dropping every index but 0 is what makes the clock count read-only. v is stored as given;
    // the clamp to 0..2 lives in constrain.
    if (i == 0)
        self(handle).gain = v;
}

// Maps the gain's 0..2 to 0..1, so 1 becomes 0.5, and fromNormalized undoes it.
ParameterValue toNormalized(ext::Handle, ParameterIndex i, ParameterValue v) { return i == 0 ? v / 2 : v; }
ParameterValue fromNormalized(ext::Handle, ParameterIndex i, ParameterValue v) { return i == 0 ? v * 2 : v; }
ParameterValue constrain(ext::Handle, ParameterIndex i, ParameterValue v) { return i == 0 ? (v < 0 ? 0 : v > 2 ? 2 : v) : v; }
void prepare(ext::Handle, SampleRate, Index, bool) {}

// Scales the input and asks for a clock event 1 ms after the block's start.
void process(ext::Handle handle, ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n)
{
    if (numInputs < 1 || numOutputs < 1)
        return;
    for (Index s = 0; s < n; ++s)
        outputs[0][s] = inputs[0][s] * self(handle).gain;
    void* external = self(handle).external;
    const MillisecondTime now = hostFunction<ext::HostGetCurrentTime>("getCurrentTime")(external);
    hostFunction<ext::HostScheduleClockEvent>("scheduleClockEvent")(external, 5, now + 1);
}

void clockEvent(ext::Handle handle, MillisecondTime, ClockId, bool, ParameterValue) { self(handle).clocks += 1; }

// A control change sets the gain: 64 is unity.
void midiEvent(ext::Handle handle, MillisecondTime, int, const std::uint8_t* data, Index length)
{
    // The length test must come first, as data[2] is read below. The mask drops the channel, and
    // the controller number in data[1] is not looked at; a value of 127 gives 1.984375.
    if (length >= 3 && (data[0] & 0xF0) == 0xB0)
        self(handle).gain = data[2] / 64.0;
}

// Naming F explicitly makes the compiler check the function against the interface type before the
// cast erases it; a caller must cast back to that type before calling.
template <typename F>
ext::Function any(F f)
{
    return reinterpret_cast<ext::Function>(f);
}

struct Entry {
    const char* name;
    ext::Function function;
};

const Entry functions[] = {
    // The partial form knows these four.
    {"getInterfaceVersion", any<ext::GetInterfaceVersion>(&getInterfaceVersion)},
    {"createExternal", any<ext::CreateExternal>(&createExternal)},
    {"deleteExternal", any<ext::DeleteExternal>(&deleteExternal)},
    {"getNumParameters", any<ext::GetCount>(&two)},
    // The full form knows all.
    {"initialize", any<ext::Initialize>(&initialize)},
    {"getNumMidiInputPorts", any<ext::GetCount>(&one)},
    {"getNumMidiOutputPorts", any<ext::GetCount>(&none)},
    {"getParameterName", any<ext::GetParameterText>(&parameterName)},
    {"getParameterId", any<ext::GetParameterText>(&parameterName)},
    {"getParameterInfo", any<ext::GetParameterInfo>(&parameterInfo)},
    {"getParameterValue", any<ext::GetParameterValue>(&parameterValue)},
    {"setParameterValue", any<ext::SetParameterValue>(&setParameterValue)},
    {"convertToNormalizedParameterValue", any<ext::ConvertParameterValue>(&toNormalized)},
    {"convertFromNormalizedParameterValue", any<ext::ConvertParameterValue>(&fromNormalized)},
    {"constrainParameterValue", any<ext::ConvertParameterValue>(&constrain)},
    {"prepareToProcess", any<ext::PrepareToProcess>(&prepare)},
    {"process", any<ext::Process>(&process)},
    {"getNumInputChannels", any<ext::GetCount>(&one)},
    {"getNumOutputChannels", any<ext::GetCount>(&one)},
    {"processMidiEvent", any<ext::ProcessMidiEvent>(&midiEvent)},
    {"processClockEvent", any<ext::ProcessClockEvent>(&clockEvent)},
};

#ifdef TEST_MODULE_PARTIAL
// Must equal the number of rows at the top of the table that the partial form may find; moving
// another row above them changes that set.
constexpr std::size_t known = 4;
#else
constexpr std::size_t known = sizeof(functions) / sizeof(functions[0]);
#endif

ext::Function getFunction(const char* name)
{
    for (std::size_t i = 0; i < known; ++i) {
        if (std::strcmp(functions[i].name, name) == 0)
            return functions[i].function;
    }
    // Null tells the caller that the name is unknown; in the partial form this is the answer for
    // "process" too.
    return nullptr;
}

} // namespace

#ifdef TEST_MODULE_NO_ENTRY
// Misnamed: the loader does not find the module's entry point.
#define TEST_MODULE_ENTRY ext_init
#else
#define TEST_MODULE_ENTRY ext_initialize
#endif

TEST_MODULE_EXPORT ext::FunctionGetter TEST_MODULE_ENTRY(ext::FunctionGetter hostFunctions)
{
    ++testmodule_initializations;
    // Stored before the getter is returned, because functions reached through it use host.
    host = hostFunctions;
    return &getFunction;
}
