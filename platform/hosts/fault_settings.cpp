/*
 * Keeps fault settings as registry values under one machine-wide key, where other processes can
 * reach them. Nothing is cached, so a change counts from the next read. A value of the wrong type
 * reads as absent.
 */
#include "platform/hosts/fault_settings.h"

#include "platform/base/errors.h"
#include "platform/registry/registry.h"

namespace platform::hosts {

std::optional<DWORD> ReadFaultDword(const char* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (SHGetValueA(HKEY_LOCAL_MACHINE, kFaultKey, name, &type, &value, &size) != ERROR_SUCCESS || type != REG_DWORD)
    return std::nullopt;
  return value;
}

void WriteFaultDword(const char* name, std::optional<DWORD> value) {
  if (value) SHSetValueA(HKEY_LOCAL_MACHINE, kFaultKey, name, REG_DWORD, &*value, sizeof(DWORD));
  else SHDeleteValueA(HKEY_LOCAL_MACHINE, kFaultKey, name);
}

std::string ReadFaultText(const char* name) {
  char text[256] = {};
  // The byte held back stays zero and ends the text. Longer values, from 255 characters, do not
  // fit and read as empty.
  DWORD type = 0, size = sizeof text - 1;
  if (SHGetValueA(HKEY_LOCAL_MACHINE, kFaultKey, name, &type, text, &size) != ERROR_SUCCESS || type != REG_SZ)
    return {};
  return text;
}

void WriteFaultText(const char* name, const std::string& value) {
  if (value.empty()) SHDeleteValueA(HKEY_LOCAL_MACHINE, kFaultKey, name);
  else SHSetValueA(HKEY_LOCAL_MACHINE, kFaultKey, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

}  // namespace platform::hosts
