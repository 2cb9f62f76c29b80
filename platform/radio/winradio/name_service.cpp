/*
 * Device look-ups run as a snapshot with a cursor: beginning one may run an inquiry that writes
 * its finds into the device cache, then copies that cache into an object behind a handle. Each
 * further call packs the device at the cursor into the caller's buffer and moves on, until the
 * list is used up. Queries without LUP_CONTAINERS go to the record look-up instead, so the later
 * calls must accept handles of both kinds.
 */
#include "platform/radio/winradio/name_service.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/text.h"
#include "platform/kernel/handles.h"
#include "platform/net/winsock_errors.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/sdp_services.h"
#include "platform/radio/winradio/winradio_api.h"

namespace platform::radio::winradio {
namespace {

// Inquiry length when the query has no device-query blob (units of 1.28 s).
constexpr std::uint8_t kDefaultInquiryLength = 8;
// In the same units: 0x30 is 48, so 48 * 1.28 = 61.44 s.
constexpr std::uint8_t kLongestInquiry = 0x30;

// One walk. The list is filled once at the start, so later changes to the cache neither shift the
// cursor nor appear in this walk.
class LookupObject final : public kernel::KernelObject {
 public:
  const char* TypeName() const override { return "RadioLookup"; }
  std::vector<DeviceRecord> devices;
  std::size_t next = 0;
  DWORD flags = 0;
};

INT Fail(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

// Rounds up to a multiple of 8, so that structures holding pointers are aligned: 61 becomes 64,
// and 64 stays 64.
std::size_t AlignUp(std::size_t offset) { return (offset + 7) & ~std::size_t{7}; }

// Results are passed on only through the registry cache. A failed inquiry is not reported: the
// look-up goes on with what was already stored.
void RunInquiry(service::RadioClient& radio, std::uint8_t length) {
  std::vector<service::FoundDevice> found;
  if (radio.Inquiry(length, 0, &found) != ERROR_SUCCESS) return;
  for (const auto& device : found) {
    std::uint8_t hciStatus = 0;
    std::string name;
    // An empty name makes StoreDevice keep the name it already has.
    if (radio.RemoteName(device.address, &hciStatus, &name) != ERROR_SUCCESS || hciStatus != 0) name.clear();
    StoreDevice(device.address, device.classOfDevice, name);
  }
}

// The socket address of the radio family for an address (30 bytes).
void WriteSockaddr(std::uint8_t* at, std::uint64_t address) {
  std::memset(at, 0, kSockaddrBthSize);
  at[0] = static_cast<std::uint8_t>(AF_DURIDODOD);
  // Lowest byte first: 0x112233445566 is written as 66 55 44 33 22 11 00 00.
  for (int i = 0; i < 8; ++i) at[kSockaddrBthAddressOffset + i] = static_cast<std::uint8_t>(address >> (8 * i));
}

}  // namespace
}  // namespace platform::radio::winradio

using namespace platform::radio::winradio;

INT WSALookupServiceBeginW(LPWSAQUERYSETW restrictions, DWORD controlFlags, LPHANDLE lookup) {
  if (!restrictions || !lookup || restrictions->dwSize < sizeof(WSAQUERYSETW)) return Fail(WSAEFAULT);
  if (restrictions->dwNameSpace != NS_BTH) return Fail(WSAEINVAL);
  if (!(controlFlags & LUP_CONTAINERS)) return BeginRecordLookup(restrictions, controlFlags, lookup);
  std::uint8_t length = kDefaultInquiryLength;
  if (const BLOB* blob = restrictions->lpBlob) {
    // The length is the byte at index 4, hence at least 5 bytes.
    if (blob->cbSize < 5 || !blob->pBlobData) return Fail(WSAEINVAL);
    length = blob->pBlobData[4];
    if (length == 0 || length > kLongestInquiry) return Fail(WSAEINVAL);
  }
  const auto radio = Radio();
  if (!radio) return Fail(WSASERVICE_NOT_FOUND);
  platform::radio::service::LocalDevice local;
  if (radio->LocalInfo(&local) != ERROR_SUCCESS) {
    // The connection may be dead; dropping it lets the next call open a new one.
    DropRadio();
    return Fail(WSASERVICE_NOT_FOUND);
  }
  // Must come before CachedDevices, or the walk would miss the devices just found.
  if (controlFlags & LUP_FLUSHCACHE) RunInquiry(*radio, length);
  auto object = std::make_shared<LookupObject>();
  object->devices = CachedDevices(local.address);
  object->flags = controlFlags;
  HANDLE handle = platform::kernel::InsertHandle(object);
  if (!handle) return Fail(WSAENOBUFS);
  *lookup = handle;
  return 0;
}

INT WSALookupServiceNextW(HANDLE lookup, DWORD, LPDWORD bufferLength, LPWSAQUERYSETW results) {
  // A value here is the finished answer of a record look-up; without one the handle is tried as a
  // device look-up.
  if (const auto record = NextRecord(lookup, bufferLength, results)) return *record;
  auto object = platform::kernel::LookupHandleAs<LookupObject>(lookup);
  if (!object) return Fail(WSA_INVALID_HANDLE);
  if (!bufferLength) return Fail(WSAEFAULT);
  if (object->next >= object->devices.size()) return Fail(WSA_E_NO_MORE);
  const DeviceRecord& device = object->devices[object->next];
  const std::u16string name = platform::text::Utf8ToUtf16(device.name);

  // Layout after the record: class id, one address pair, two socket addresses, the name.
  std::size_t offset = AlignUp(sizeof(WSAQUERYSETW));
  const std::size_t guidAt = offset;
  offset = AlignUp(offset + sizeof(GUID));
  const std::size_t csaddrAt = offset;
  offset = AlignUp(offset + sizeof(CSADDR_INFO));
  const std::size_t localAt = offset;
  const std::size_t remoteAt = localAt + kSockaddrBthSize;
  offset = AlignUp(remoteAt + kSockaddrBthSize);
  const std::size_t nameAt = offset;
  // With 8-byte pointers the record takes 120 bytes, so the parts start at 120, 136, 176, 206 and
  // 240; a three-letter name then needs 240 + 4 * 2 = 248.
  const std::size_t needed = nameAt + (name.size() + 1) * sizeof(WCHAR);
  if (!results || *bufferLength < needed) {
    *bufferLength = static_cast<DWORD>(needed);
    // The cursor has not moved, so a retry with a larger buffer gets the same device.
    return Fail(WSAEFAULT);
  }
  auto* base = reinterpret_cast<std::uint8_t*>(results);
  // The zeroes also end the name and leave the unused pointers null. The pointers set below lead
  // into this same buffer, so a byte copy of it elsewhere would still point here.
  std::memset(base, 0, needed);
  results->dwSize = sizeof(WSAQUERYSETW);
  results->dwNameSpace = NS_BTH;

  auto* classId = reinterpret_cast<GUID*>(base + guidAt);
  classId->Data1 = device.classOfDevice;
  results->lpServiceClassId = classId;

  auto* csaddr = reinterpret_cast<CSADDR_INFO*>(base + csaddrAt);
  platform::radio::service::LocalDevice local;
  // Asked anew for each result; without the service the local address is zero and the device is
  // still returned.
  if (const auto radio = Radio(); radio && radio->LocalInfo(&local) == ERROR_SUCCESS)
    WriteSockaddr(base + localAt, local.address.Value());
  else
    WriteSockaddr(base + localAt, 0);
  WriteSockaddr(base + remoteAt, device.address.Value());
  csaddr->LocalAddr = {reinterpret_cast<LPSOCKADDR>(base + localAt), kSockaddrBthSize};
  csaddr->RemoteAddr = {reinterpret_cast<LPSOCKADDR>(base + remoteAt), kSockaddrBthSize};
  csaddr->iSocketType = SOCK_STREAM;
  csaddr->iProtocol = BTHPROTO_RFCOMM;
  results->dwNumberOfCsAddrs = 1;
  results->lpcsaBuffer = csaddr;

  auto* nameOut = reinterpret_cast<WCHAR*>(base + nameAt);
  std::memcpy(nameOut, name.data(), name.size() * sizeof(WCHAR));
  results->lpszServiceInstanceName = nameOut;
  ++object->next;
  return 0;
}

INT WSALookupServiceEnd(HANDLE lookup) {
  // Checked first so that a handle of some other kind is refused, not closed.
  if (!platform::kernel::LookupHandleAs<LookupObject>(lookup) && !IsRecordLookup(lookup))
    return Fail(WSA_INVALID_HANDLE);
  CloseHandle(lookup);
  return 0;
}
