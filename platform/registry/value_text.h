// Text values as the registry stores them: UTF-16 little-endian bytes, terminators included as
// the writer gave them.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::registry {

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: the types whose data is text.
bool IsTextType(DWORD type);

// UTF-16LE bytes to UTF-16 units (an odd last byte is dropped) and back.
std::u16string TextFromBytes(std::string_view bytes);
std::string BytesFromText(std::u16string_view text);

}  // namespace platform::registry
