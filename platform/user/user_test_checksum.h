// What the window tests' second process answers to WM_COPYDATA, so that the test can check that
// the record arrived whole.
#pragma once

#include "platform/base/guid.h"
#include "platform/user/windows.h"

namespace platform::user::testing {

inline LRESULT Checksum(const COPYDATASTRUCT& record) {
  std::uint32_t sum = static_cast<std::uint32_t>(record.dwData) * 31u + record.cbData;
  const auto* bytes = static_cast<const std::uint8_t*>(record.lpData);
  for (DWORD i = 0; i < record.cbData; ++i) sum = sum * 131u + bytes[i];
  return static_cast<LRESULT>(sum & 0x7FFFFFFF);
}

inline constexpr GUID kChildInterfaceClass{0x5A1E0000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 1}};

}  // namespace platform::user::testing
