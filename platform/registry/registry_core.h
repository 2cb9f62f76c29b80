// The registry calls on UTF-16 names and stored bytes; registry_calls.cpp puts the A and W forms
// and the caller's buffers around them. A null name pointer is passed as std::nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/key_tree.h"
#include "platform/registry/registry.h"

namespace platform::registry {

using OptionalName = std::optional<std::u16string>;

LSTATUS OpenKey(HKEY key, const OptionalName& subKey, DWORD options, REGSAM desired, HKEY* result);
LSTATUS CreateKey(HKEY key, const OptionalName& subKey, const std::u16string& keyClass, DWORD options,
                  REGSAM desired, HKEY* result, LPDWORD disposition);
LSTATUS CloseKey(HKEY key);
LSTATUS QueryValue(HKEY key, std::u16string_view name, StoredValue& value);
LSTATUS SetValue(HKEY key, std::u16string_view name, DWORD type, std::string_view data);
LSTATUS DeleteValue(HKEY key, std::u16string_view name);
LSTATUS DeleteKey(HKEY key, const OptionalName& subKey);
LSTATUS DeleteTree(HKEY key, const OptionalName& subKey);
LSTATUS EnumKey(HKEY key, DWORD index, SubkeyEntry& entry);
LSTATUS EnumValue(HKEY key, DWORD index, ValueEntry& entry);
LSTATUS QueryInfo(HKEY key, KeyCounts& counts);

// Logged by the calls that take an access mask (registry_testing.h reads the log).
void LogAccess(const char* call, const OptionalName& subKey, REGSAM desired);
// The error that the test control gives an open of the subkey (ERROR_SUCCESS: none).
LSTATUS OpenFault(const OptionalName& subKey);

}  // namespace platform::registry
