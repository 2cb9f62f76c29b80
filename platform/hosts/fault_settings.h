// The values under HKLM "Software\Platform\Hosts" through which tests, also from other processes,
// set the faults of the stand-ins. Each is read when a call asks for it.
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"

namespace platform::hosts {

inline constexpr char kFaultKey[] = "Software\\Platform\\Hosts";

std::optional<DWORD> ReadFaultDword(const char* name);
// Writes the value, or deletes it when absent.
void WriteFaultDword(const char* name, std::optional<DWORD> value);
// A REG_SZ value; empty when absent.
std::string ReadFaultText(const char* name);
// Writes the value, or deletes it when empty.
void WriteFaultText(const char* name, const std::string& value);

}  // namespace platform::hosts
