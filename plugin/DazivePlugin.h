#pragma once
// The one processor type that every Dazive deliverable wraps.
#include "InstrumentTraits.h"
#include "Editor.h"
#include "Processor.h"

extern template class dazive::Processor<InstrumentTraits>;
extern template class dazive::Editor<InstrumentTraits>;

using DaziveProcessor = dazive::Processor<InstrumentTraits>;
