#include "DazivePlugin.h"

template class dazive::Processor<InstrumentTraits>;
template class dazive::Editor<InstrumentTraits>;

// JUCE's wrappers (standalone, VST3, LV2) create the processor through this function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DaziveProcessor();
}
