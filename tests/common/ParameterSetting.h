#pragma once

#include "processor/QuorelProcessor.h"

/** Sets a parameter in its own units (80 for an 80 ms attack, 1 for a switch that is on), the way
    host automation does: through the normalised value and the host notification. */
inline void setParameterValue (QuorelProcessor& processor, const juce::String& id, float value)
{
    auto* p = processor.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}
