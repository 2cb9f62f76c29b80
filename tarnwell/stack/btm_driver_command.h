// One device-manager command on the shared driver handle, for the command files of the device
// manager.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell::btm {

// A command with a result block; false (traced with the command's failure text and the last
// error) when the driver call fails. *status receives the block's first 16 bits, *result the
// whole block.
bool Command(DWORD function, const void* in, DWORD inSize, const char* failText, UINT16* status = nullptr,
             UINT8* result = nullptr);

}  // namespace tarnwell::btm
