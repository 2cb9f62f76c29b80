#include "tarnwell/server/server_status.h"

#include "platform/registry/registry.h"

namespace tarnwell {

namespace {

void SetDword(HKEY key, const char* name, DWORD value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  RegSetValueExA(key, name, 0, REG_DWORD, bytes, sizeof bytes);
}

}  // namespace

void WriteServerStatus(DWORD status, DWORD processId) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\Btconfig\\General", 0,
                    KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  SetDword(key, "ServerStatus", status);
  SetDword(key, "ServerId", processId);
  RegCloseKey(key);
}

}  // namespace tarnwell
