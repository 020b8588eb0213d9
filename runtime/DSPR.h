#pragma once

// The patch runtime: foundation types, patcher interfaces, state store and
// its JSON form, timed events, the engine, client parameter interfaces and
// the external module loader.

#include "runtime/foundation/Types.h"
#include "runtime/foundation/Platform.h"
#include "runtime/foundation/Lists.h"
#include "runtime/foundation/Strings.h"
#include "runtime/foundation/Logger.h"
#include "runtime/foundation/Pointers.h"
#include "runtime/patcher/PatcherInterface.h"
#include "runtime/patcher/DataRef.h"
#include "runtime/state/PatcherState.h"
#include "runtime/state/PresetJSON.h"
#include "runtime/engine/ListPayloads.h"
#include "runtime/engine/Events.h"
#include "runtime/engine/ParameterEvents.h"
#include "runtime/engine/EngineInterface.h"
#include "runtime/engine/EngineCore.h"
#include "runtime/engine/Engine.h"
#include "runtime/engine/ParameterInterfaces.h"
#include "runtime/clients/CoreObject.h"
#include "runtime/external/ExternalModule.h"
#include "runtime/external/ExternalLoader.h"
