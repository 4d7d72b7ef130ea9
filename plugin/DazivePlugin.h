#pragma once
// The one processor type that every Dazive deliverable wraps.
#include "DodureDare.h"
#include "Processor.h"

extern template class ov::Processor<DodureDare>;

using DaziveProcessor = ov::Processor<DodureDare>;
