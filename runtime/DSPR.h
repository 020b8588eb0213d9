#pragma once

// The patch runtime: foundation types, patcher interfaces, state store and
// its JSON form, timed events, the engine, client parameter interfaces and
// the external module loader.

#include "Types.h"
#include "Platform.h"
#include "Lists.h"
#include "Strings.h"
#include "Logger.h"
#include "Pointers.h"
#include "PatcherInterface.h"
#include "DataRef.h"
#include "PatcherState.h"
#include "PresetJSON.h"
#include "Events.h"
#include "ParameterEvents.h"
#include "EngineInterface.h"
#include "EngineCore.h"
#include "Engine.h"
#include "ParameterInterfaces.h"
#include "CoreObject.h"
#include "ExternalModule.h"
#include "ExternalLoader.h"
