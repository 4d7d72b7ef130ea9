#include "DazivePlugin.h"

template class ov::Processor<DodureDare>;
template class ov::Editor<DodureDare>;

// JUCE's wrappers (standalone, VST3, LV2) create the processor through this function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DaziveProcessor();
}
