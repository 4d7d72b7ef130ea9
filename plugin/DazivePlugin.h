#pragma once
// The one processor type that every Dazive deliverable wraps.
#include "DodureDare.h"
#include "Editor.h"
#include "Processor.h"

extern template class ov::Processor<DodureDare>;
extern template class ov::Editor<DodureDare>;

using DaziveProcessor = ov::Processor<DodureDare>;
