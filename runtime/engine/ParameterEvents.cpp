/*
 * Defines the interfaces' virtual destructors out of line, so key-function ABIs emit their vtables
 * here once.
 */
#include "runtime/engine/ParameterEvents.h"

namespace DSPR {

ParameterEventInterface::~ParameterEventInterface() = default;
ParameterEventInterfaceImpl::~ParameterEventInterfaceImpl() = default;
EventHandler::~EventHandler() = default;
IncomingEvents::~IncomingEvents() = default;

} // namespace DSPR
