// Renders element records as indented text, so that tests can compare whole trees. Character
// data is shown by its bytes only (its kind may change between XML and WBXML), extensions by
// their vocabulary.
#pragma once

#include <string>

#include "tarnwell/sync/syncml/elements.h"

namespace tarnwell::smltk_test {

// A command or header record by its step kind (the kind a decoder step reports).
std::string Dump(LONG kind, const void* element);
std::string DumpPcdata(const tSMLTK_PCDATA* p);

}  // namespace tarnwell::smltk_test
