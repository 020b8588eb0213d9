#pragma once

// The patch runtime: foundation types, patcher interfaces, state store, timed
// events, parameter event contracts and the engine.

#include "Types.h"
#include "Platform.h"
#include "Lists.h"
#include "Strings.h"
#include "Logger.h"
#include "Pointers.h"
#include "PatcherInterface.h"
#include "DataRef.h"
#include "PatcherState.h"
#include "Events.h"
#include "ParameterEvents.h"
#include "EngineInterface.h"
#include "EngineCore.h"
#include "Engine.h"
#include "CoreObject.h"
