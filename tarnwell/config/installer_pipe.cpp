#include "tarnwell/config/installer_pipe.h"

#include <cstring>
#include <string>

#include "platform/hosts/outside_exports.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/named_pipes.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr const char* kBusPrefix = "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}";

const char* BusDeviceOf(BYTE command) {
  switch (command) {
    case INSTALL_CMD_NDIS: return "\\ZYNDNDIS";
    case INSTALL_CMD_BTAUDIO: return "\\BTAUDIO";
    case INSTALL_CMD_ZYNAUDIO: return "\\ZYNAUDIO";
    case INSTALL_CMD_AV_CONTROL: return "\\HIDAVCONTROL";
    default: return nullptr;
  }
}

BOOL Send(BYTE command, const BYTE* value, std::size_t size) {
  BYTE request[kInstallerRequestSize] = {};
  BYTE reply[kInstallerReplySize] = {};
  request[0] = command;
  std::memcpy(request + 1, value, size);
  return BtCallInstallerPipe(request, sizeof request, reply, sizeof reply);
}

}  // namespace

BOOL BtCallInstallerPipe(const BYTE* request, DWORD requestSize, BYTE* reply, DWORD replySize) {
  if (!request || !reply || requestSize != kInstallerRequestSize || replySize != kInstallerReplySize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD read = 0;
  BYTE copy[kInstallerRequestSize];
  std::memcpy(copy, request, sizeof copy);
  BOOL ok = CallNamedPipeA(kInstallerPipeName, copy, requestSize, reply, replySize, &read, kInstallerPipeWaitMs);
  if (!ok) {
    const DWORD error = GetLastError();
    if (TraceErrorOn(TRACE_MODULE_BTCOM))
      TracePrintf(TRACE_TYPE_ERROR, "BtCallInstallerPipe: command %u failed, error %lu\n", request[0],
                  static_cast<unsigned long>(error));
    SetLastError(error);
  }
  return ok;
}

BOOL TavishServiceControl(BYTE command, BYTE value) {
  if (const char* device = BusDeviceOf(command); device && BtIsBusDeviceInstalled(device)) return TRUE;
  return Send(command, &value, 1);
}

BOOL TavishServiceControlAddr(BYTE command, const BD_ADDR address) { return Send(command, address, 6); }

BOOL BtIsBusDeviceInstalled(const char* suffix) {
  if (!suffix) return FALSE;
  HMODULE marlow = LoadLibraryA("MARLOW.DLL");
  if (!marlow) return FALSE;
  auto installed = reinterpret_cast<platform::hosts::MarlowIsDeviceInstalled>(
      GetProcAddress(marlow, "Marlow_IsDeviceInstalled"));
  const std::string id = std::string(kBusPrefix) + suffix;
  BOOL answer = installed ? installed(id.c_str()) : FALSE;
  FreeLibrary(marlow);
  return answer ? TRUE : FALSE;
}

}  // namespace tarnwell
