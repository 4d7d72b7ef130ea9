// JUCE's wrappers (standalone, VST3, LV2) create the processor through this function.
#include "Processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new dazive::Processor();
}
