// The class and name of one device that the Windows stack has cached, found by walking the name
// service's cached devices (no inquiry).
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/net/winsock.h"
#include "platform/radio/winradio/name_service.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/ms_adapter_internal.h"

namespace tarnwell {
namespace device_lookup {

constexpr DWORD kLookupFlags = LUP_CONTAINERS | LUP_RETURN_NAME | LUP_RETURN_TYPE | LUP_RETURN_ADDR;
constexpr DWORD kLookupBufferSize = 1084;
constexpr std::size_t kMaxName = 247;

bool AddressOf(const WSAQUERYSETW& result, BD_ADDR out) {
  if (result.dwNumberOfCsAddrs < 1 || !result.lpcsaBuffer || !result.lpcsaBuffer->RemoteAddr.lpSockaddr ||
      result.lpcsaBuffer->RemoteAddr.iSockaddrLength < kSockaddrBthAddressOffset + 6)
    return false;
  MsToBdAddr(reinterpret_cast<const UINT8*>(result.lpcsaBuffer->RemoteAddr.lpSockaddr) + kSockaddrBthAddressOffset,
             out);
  return true;
}

}  // namespace device_lookup

BOOL MsLookupDeviceNameAndClass(const BD_ADDR address, DEV_CLASS devClass, char* name) {
  using namespace device_lookup;
  WSAQUERYSETW query{};
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  HANDLE lookup = nullptr;
  if (WSALookupServiceBeginW(&query, kLookupFlags, &lookup) != 0) return FALSE;
  BOOL found = FALSE;
  alignas(8) UINT8 buffer[kLookupBufferSize];
  for (;;) {
    DWORD length = sizeof buffer;
    auto* result = reinterpret_cast<WSAQUERYSETW*>(buffer);
    if (WSALookupServiceNextW(lookup, kLookupFlags, &length, result) != 0) break;
    BD_ADDR peer{};
    if (!AddressOf(*result, peer) || std::memcmp(peer, address, sizeof peer) != 0) continue;
    std::memset(devClass, 0, sizeof(DEV_CLASS));
    if (result->lpServiceClassId) MsToDevClass(result->lpServiceClassId->Data1, devClass);
    std::string text;
    if (result->lpszServiceInstanceName)
      text = platform::text::Utf16ToUtf8(std::u16string_view(result->lpszServiceInstanceName));
    const std::size_t n = std::min(text.size(), kMaxName);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    found = TRUE;
    break;
  }
  WSALookupServiceEnd(lookup);
  return found;
}

}  // namespace tarnwell
