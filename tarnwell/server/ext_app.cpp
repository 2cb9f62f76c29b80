#include "tarnwell/server/ext_app.h"

#include <string>

#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

LRESULT CBtExtApp::HandleCopyData(WPARAM, const COPYDATASTRUCT* record) {
  stand_in::Note("CBtExtApp::HandleCopyData(" + std::to_string(record ? record->cbData : 0) + ")");
  return 0;
}

}  // namespace tarnwell
