// The radio mode: detection of the Windows stack (its local address read through a radio
// socket) and the mode every lower-edge layer asks for.
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/kernel/debug_output.h"
#include "platform/kernel/handles.h"
#include "platform/net/winsock.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/ms_adapter_internal.h"

namespace tarnwell {
namespace {

std::atomic<BOOL> g_msDevice{FALSE};
std::atomic<BOOL> g_needsDetection{TRUE};
std::atomic<tBTM_MVLT_UP_PROBE> g_mvltProbe{nullptr};

std::mutex& LocalAddressLock() {
  static std::mutex lock;
  return lock;
}
BD_ADDR g_msLocalAddress{};

enum class BoundRead { kOk, kBindFailed, kNameFailed };

// Binds a radio socket to the all-zero address, reads the bound address back (the radio's own)
// and closes the socket; out, when given, receives the address in the server's order.
BoundRead ReadBoundAddress(SOCKET s, BD_ADDR out) {
  std::uint8_t name[kSockaddrBthSize] = {};
  name[0] = static_cast<std::uint8_t>(AF_DURIDODOD);
  if (bind(s, reinterpret_cast<sockaddr*>(name), sizeof name) != 0) {
    closesocket(s);
    return BoundRead::kBindFailed;
  }
  std::uint8_t bound[kSockaddrBthSize] = {};
  int length = sizeof bound;
  const bool named =
      getsockname(s, reinterpret_cast<sockaddr*>(bound), &length) == 0 && length >= kSockaddrBthAddressOffset + 6;
  closesocket(s);
  if (!named) return BoundRead::kNameFailed;
  if (out) MsToBdAddr(bound + kSockaddrBthAddressOffset, out);
  return BoundRead::kOk;
}

}  // namespace

BOOL MSReadLocalBDA(BD_ADDR out) {
  auto& stack = CMSBTStack::Instance();
  if (!stack.IsAvailable()) return 0;
  DURIDODOD_FIND_RADIO_PARAMS params{sizeof params};
  HANDLE radio = nullptr;
  auto findFirst = reinterpret_cast<PFN_DuridododFindFirstRadio>(stack.Entry(kSlotFindFirstRadio));
  auto findClose = reinterpret_cast<PFN_DuridododFindRadioClose>(stack.Entry(kSlotFindRadioClose));
  HDURIDODOD_RADIO_FIND find = findFirst(&params, &radio);
  if (!find) return 0;
  CloseHandle(radio);
  findClose(find);

  SOCKET s = socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (s == INVALID_SOCKET) return 0;
  const BoundRead read = ReadBoundAddress(s, out);
  if (read == BoundRead::kBindFailed) OutputDebugStringA("MSReadLocalBDA: bind failed.\n");
  if (read == BoundRead::kNameFailed) OutputDebugStringA("MSReadLocalBDA: getsockname failed.\n");
  return read == BoundRead::kOk ? 1 : 0;
}

BOOL MsSocketReadLocalBDA(BD_ADDR out) {
  SOCKET s = socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) == 0) s = socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM);
  }
  if (s == INVALID_SOCKET) return 0;
  return ReadBoundAddress(s, out) == BoundRead::kOk ? 1 : 0;
}

BOOL BTM_DetectMsDevice() {
  g_needsDetection = FALSE;
  BD_ADDR local{};
  const BOOL found = MSReadLocalBDA(local);
  if (found) {
    std::lock_guard lock(LocalAddressLock());
    std::memcpy(g_msLocalAddress, local, sizeof local);
  }
  g_msDevice = found ? 1 : 0;
  return found;
}

BOOL BTM_IsMsDevice() {
  if (g_needsDetection) BTM_DetectMsDevice();
  return g_msDevice;
}

int BTM_GetDeviceMode() {
  if (BTM_IsMsDevice()) return 2;
  auto probe = g_mvltProbe.load();
  return probe && probe() ? 1 : 0;
}

int BTM_RefreshDeviceMode() {
  BTM_DetectMsDevice();
  return BTM_GetDeviceMode();
}

void MsGetLocalAddress(BD_ADDR out) {
  std::lock_guard lock(LocalAddressLock());
  std::memcpy(out, g_msLocalAddress, sizeof g_msLocalAddress);
}

void BTM_SetMvltDeviceUpProbe(tBTM_MVLT_UP_PROBE probe) { g_mvltProbe = probe; }

void ResetRadioModeForTesting() {
  g_msDevice = FALSE;
  g_needsDetection = TRUE;
  g_mvltProbe = nullptr;
  std::lock_guard lock(LocalAddressLock());
  std::memset(g_msLocalAddress, 0, sizeof g_msLocalAddress);
}

}  // namespace tarnwell
