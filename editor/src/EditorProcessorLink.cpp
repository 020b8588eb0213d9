/*
 * Sets a parameter by its index for the editor and tells its listeners; an index outside the list
 * changes nothing.
 */
#include "EditorProcessorLink.h"

bool Vantide::EditorProcessorLink::editParameter(int index, float value)
{
    auto& parameters = getEditedProcessor().getParameters();
    if (index < 0 || index >= parameters.size())
        return false;
    auto* parameter = parameters[index];
    parameter->setValue(value);
    parameter->sendValueChangedMessageToListeners(value);
    return true;
}
