// Renders element records as indented text, so that tests can compare whole trees. Character
// data is shown by its bytes only (its kind may change between XML and WBXML), extensions by
// their vocabulary.
#pragma once

#include <string>
#include <vector>

#include "tarnwell/sync/syncml/elements.h"

namespace tarnwell::smltk_test {

// A command or header record by its step kind (the kind a decoder step reports).
std::string Dump(LONG kind, const void* element);
std::string DumpPcdata(const tSMLTK_PCDATA* p);

// A message decoded without the workspace: the dumps of its header and of every step up to the
// end of the message, or up to the first failing step (whose code is `rc`).
struct DecodedMessage {
  tSMLTK_RET rc = SMLTK_OK;
  std::vector<std::string> dumps;
  BYTE final = 0;
};
DecodedMessage DecodeMessage(LONG encoding, LONG version, const std::string& message);

}  // namespace tarnwell::smltk_test
