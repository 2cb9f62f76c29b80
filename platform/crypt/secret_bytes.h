// Random bytes for keys and nonces, and wiping of secrets after use.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace platform::crypt {

// Fills the bytes from the system's generator; false when it fails.
bool RandomBytes(BYTE* out, std::size_t size);
// Wipes secret bytes so that the compiler cannot drop the stores.
void Wipe(void* data, std::size_t size);

}  // namespace platform::crypt
