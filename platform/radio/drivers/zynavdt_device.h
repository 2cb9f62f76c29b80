// The AV add-on driver "\\.\ZYNAVDT" of Windows-stack mode (codes and blocks in zynavdt_codes.h),
// over the Windows radio stack's connection to the machine's radio service. It takes the end of a
// link's sniff mode and the parameters of the voice links made from then on; the AV, AVDT, AVRC
// and SCO channel requests are refused with ERROR_INVALID_FUNCTION until they are built.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace platform::radio::drivers {

// One request on an open handle of the driver; fails with the Windows error when refused.
BOOL ZynavdtControl(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                    DWORD* returned);

}  // namespace platform::radio::drivers
