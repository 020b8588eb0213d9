#pragma once

// What an external module and the runtime exchange: plain function pointers
// only, so that a module needs these declarations but none of the runtime's
// code.
//
// A module is a shared library at <directory>/<name>.rxo/Contents/MacOS/<name>
// that exports, with C linkage,
//
//     DSPR::ext::FunctionGetter ext_initialize(DSPR::ext::FunctionGetter hostFunctions);
//
// The runtime calls it once, when the module is first loaded, with the getter
// of its host functions; the module answers with the getter of its own
// functions. Each name maps to a function of the type below; a name the
// module does not know is answered with null.

#include "runtime/patcher/PatcherInterface.h"
#include "runtime/foundation/Types.h"

#include <cstdint>

namespace DSPR {

class PlatformInterface;

namespace ext {

// Any function; cast to its real type before it is called.
using Function = void (*)();
using FunctionGetter = Function (*)(const char* name);
using InitializeEntry = FunctionGetter (*)(FunctionGetter hostFunctions);

// The object a module makes for one external, opaque to the runtime.
using Handle = void*;

// Module functions, by name. Every one after the first two takes the
// external's handle first.
using GetInterfaceVersion = void (*)(std::int32_t* major, std::int32_t* minor); // "getInterfaceVersion"; 1.x is accepted
using CreateExternal = Handle (*)();                                            // "createExternal"
using DeleteExternal = void (*)(Handle);                                        // "deleteExternal"
// "initialize": `external` is the runtime's object for this external, which
// the host functions below take as their first argument.
using Initialize = void (*)(Handle, void* external);
// "getNumMidiInputPorts", "getNumMidiOutputPorts", "getNumParameters",
// "getNumInputChannels", "getNumOutputChannels"
using GetCount = Index (*)(Handle);
using GetParameterText = const char* (*)(Handle, ParameterIndex);                            // "getParameterName", "getParameterId"
using GetParameterInfo = void (*)(Handle, ParameterIndex, ParameterInfo*);                   // "getParameterInfo"
using GetParameterValue = ParameterValue (*)(Handle, ParameterIndex);                        // "getParameterValue"
using SetParameterValue = void (*)(Handle, ParameterIndex, ParameterValue, MillisecondTime); // "setParameterValue"
// "convertToNormalizedParameterValue", "convertFromNormalizedParameterValue",
// "constrainParameterValue"
using ConvertParameterValue = ParameterValue (*)(Handle, ParameterIndex, ParameterValue);
using PrepareToProcess = void (*)(Handle, SampleRate, Index maxBlockSize, bool force);                              // "prepareToProcess"
using Process = void (*)(Handle, ConstSignals inputs, Index numInputs, Signals outputs, Index numOutputs, Index n); // "process"
using ProcessMidiEvent = void (*)(Handle, MillisecondTime, int port, const std::uint8_t* data, Index length);       // "processMidiEvent"
using ProcessClockEvent = void (*)(Handle, MillisecondTime, ClockId, bool hasValue, ParameterValue);                // "processClockEvent"

// Host functions, by name. `external` is the pointer the module received in
// its initialize; an external that is not linked to an engine makes the
// engine services do nothing (and the current time read 0).
using HostGetInterfaceVersion = void (*)(std::int32_t* major, std::int32_t* minor);                         // "getInterfaceVersion": 1.0
using HostGetPlatformInterface = void (*)(PlatformInterface** out);                                         // "getPlatformInterface"
using HostScheduleClockEvent = void (*)(void* external, ClockId, MillisecondTime);                          // "scheduleClockEvent"
using HostScheduleClockEventWithValue = void (*)(void* external, ClockId, MillisecondTime, ParameterValue); // "scheduleClockEventWithValue"
using HostFlushClockEvents = void (*)(void* external, ClockId, bool execute);                               // "flushClockEvents"
using HostFlushClockEventsWithValue = void (*)(void* external, ClockId, ParameterValue, bool execute);      // "flushClockEventsWithValue"
using HostSendMidiEvent = void (*)(void* external, int port, int b1, int b2, int b3, MillisecondTime);      // "sendMidiEvent"
using HostSendMidiEventList = void (*)(void* external, int port, const list* data, MillisecondTime);        // "sendMidiEventList"
using HostGetCurrentTime = MillisecondTime (*)(void* external);                                             // "getCurrentTime"
using HostSendOutlet = void (*)(void* external, void* unused, OutletIndex, ParameterValue, SampleIndex);    // "sendOutlet"
using HostLog = void (*)(int level, const char* text); // "log": 0 info, 1 warning, 2 error

} // namespace ext
} // namespace DSPR
