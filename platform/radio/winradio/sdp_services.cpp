#include "platform/radio/winradio/sdp_services.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/text.h"
#include "platform/kernel/handles.h"
#include "platform/net/winsock_errors.h"
#include "platform/radio/sdp/data_element.h"
#include "platform/radio/sdp/sdp_client.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/service_channel.h"
#include "platform/radio/winradio/winradio_api.h"

namespace platform::radio::winradio {
namespace {

class RecordLookup final : public kernel::KernelObject {
 public:
  const char* TypeName() const override { return "RadioRecordLookup"; }
  std::vector<Bytes> records;
  std::size_t next = 0;
  DWORD flags = 0;
};

// The records last read from each device, by service class.
struct RecordCache {
  std::mutex lock;
  std::map<std::pair<std::uint64_t, sdp::Uuid>, std::vector<Bytes>> records;
};

RecordCache& Cache() {
  static RecordCache* cache = new RecordCache;  // lives for the process
  return *cache;
}

INT FailWith(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

std::size_t Aligned(std::size_t offset) { return (offset + 7) & ~std::size_t{7}; }

// "(XX:XX:XX:XX:XX:XX)" (the parentheses may be left out), most significant byte first.
std::optional<BdAddr> AddressOfContext(const WCHAR* context) {
  if (!context) return std::nullopt;
  std::u16string text(context);
  if (text.size() == 19 && text.front() == u'(' && text.back() == u')') text = text.substr(1, 17);
  return BdAddr::Parse(platform::text::Utf16ToUtf8(text));
}

// The members of an attribute-lists sequence, each one record's raw bytes; nullopt when the
// answer is not such a sequence.
std::optional<std::vector<Bytes>> SplitRecords(ByteSpan raw) {
  const auto outer = sdp::ReadElementHeader(raw);
  if (!outer || outer->type != sdp::ElementType::kSequence || outer->TotalSize() != raw.size()) return std::nullopt;
  ByteSpan body = raw.subspan(outer->headerSize, outer->dataSize);
  std::vector<Bytes> records;
  while (!body.empty()) {
    const auto member = sdp::ReadElementHeader(body);
    if (!member || member->type != sdp::ElementType::kSequence) return std::nullopt;
    records.emplace_back(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(member->TotalSize()));
    body = body.subspan(member->TotalSize());
  }
  return records;
}

// Asks the device for every attribute of its records of the class; nullopt when it cannot be
// reached.
std::optional<std::vector<Bytes>> AskDevice(service::RadioClient& radio, const BdAddr& peer, const sdp::Uuid& uuid) {
  std::uint8_t status = 0;
  Bytes raw;
  if (radio.SdpSearchAttributes(peer, {uuid}, {sdp::kAllAttributes}, &status, &raw) != ERROR_SUCCESS)
    return std::nullopt;
  const auto answered = static_cast<sdp::SdpStatus>(status);
  if (answered == sdp::SdpStatus::kErrorResponse) return std::vector<Bytes>{};
  if (answered != sdp::SdpStatus::kSuccess) return std::nullopt;
  return SplitRecords(raw);
}

INT Register(service::RadioClient& radio, const BTH_SET_SERVICE& head, ByteSpan record) {
  std::uint32_t handle = 0;
  const DWORD err = radio.SdpAddRecord(record, &handle);
  if (err == ERROR_INVALID_DATA) return FailWith(WSAEINVAL);
  if (err != ERROR_SUCCESS) return FailWith(WSASERVICE_NOT_FOUND);
  *head.pRecordHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
  return 0;
}

INT Delete(service::RadioClient& radio, const BTH_SET_SERVICE& head) {
  const auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(*head.pRecordHandle));
  if (radio.SdpRemoveRecord(handle) != ERROR_SUCCESS) return FailWith(WSASERVICE_NOT_FOUND);
  return 0;
}

}  // namespace

INT BeginRecordLookup(LPWSAQUERYSETW restrictions, DWORD controlFlags, LPHANDLE lookup) {
  if (!restrictions->lpServiceClassId) return FailWith(WSAEINVAL);
  const auto peer = AddressOfContext(restrictions->lpszContext);
  if (!peer) return FailWith(WSAEINVAL);
  const sdp::Uuid uuid = UuidOfGuid(*restrictions->lpServiceClassId);
  const auto key = std::make_pair(peer->Value(), uuid);
  std::vector<Bytes> records;
  if (controlFlags & LUP_FLUSHCACHE) {
    const auto radio = Radio();
    if (!radio) return FailWith(WSASERVICE_NOT_FOUND);
    auto asked = AskDevice(*radio, *peer, uuid);
    if (!asked) return FailWith(WSASERVICE_NOT_FOUND);
    records = std::move(*asked);
    std::lock_guard<std::mutex> guard(Cache().lock);
    Cache().records[key] = records;
  } else {
    std::lock_guard<std::mutex> guard(Cache().lock);
    auto found = Cache().records.find(key);
    if (found != Cache().records.end()) records = found->second;
  }
  auto object = std::make_shared<RecordLookup>();
  object->records = std::move(records);
  object->flags = controlFlags;
  HANDLE handle = kernel::InsertHandle(object);
  if (!handle) return FailWith(WSAENOBUFS);
  *lookup = handle;
  return 0;
}

bool IsRecordLookup(HANDLE lookup) { return kernel::LookupHandleAs<RecordLookup>(lookup) != nullptr; }

std::optional<INT> NextRecord(HANDLE lookup, LPDWORD bufferLength, LPWSAQUERYSETW results) {
  auto object = kernel::LookupHandleAs<RecordLookup>(lookup);
  if (!object) return std::nullopt;
  if (!bufferLength) return FailWith(WSAEFAULT);
  if (object->next >= object->records.size()) return FailWith(WSA_E_NO_MORE);
  const Bytes& record = object->records[object->next];
  const bool blob = object->flags & LUP_RETURN_BLOB;
  // Layout after the query set: the blob's head, then the record.
  const std::size_t blobAt = Aligned(sizeof(WSAQUERYSETW));
  const std::size_t recordAt = blobAt + sizeof(BLOB);
  const std::size_t needed = blob ? recordAt + record.size() : sizeof(WSAQUERYSETW);
  if (!results || *bufferLength < needed) {
    *bufferLength = static_cast<DWORD>(needed);
    return FailWith(WSAEFAULT);
  }
  auto* base = reinterpret_cast<std::uint8_t*>(results);
  std::memset(base, 0, needed);
  results->dwSize = sizeof(WSAQUERYSETW);
  results->dwNameSpace = NS_BTH;
  if (blob) {
    auto* head = reinterpret_cast<BLOB*>(base + blobAt);
    std::memcpy(base + recordAt, record.data(), record.size());
    head->cbSize = static_cast<ULONG>(record.size());
    head->pBlobData = base + recordAt;
    results->lpBlob = head;
  }
  ++object->next;
  return 0;
}

}  // namespace platform::radio::winradio

using platform::radio::winradio::Radio;

INT WSASetServiceW(LPWSAQUERYSETW registration, WSAESETSERVICEOP operation, DWORD) {
  if (!registration || registration->dwSize < sizeof(WSAQUERYSETW)) return platform::radio::winradio::FailWith(WSAEFAULT);
  if (registration->dwNameSpace != NS_BTH || (operation != RNRSERVICE_REGISTER && operation != RNRSERVICE_DELETE))
    return platform::radio::winradio::FailWith(WSAEINVAL);
  const BLOB* blob = registration->lpBlob;
  if (!blob || !blob->pBlobData || blob->cbSize < kBthSetServiceRecordOffset)
    return platform::radio::winradio::FailWith(WSAEINVAL);
  BTH_SET_SERVICE head;
  std::memcpy(&head, blob->pBlobData, kBthSetServiceRecordOffset);
  if (!head.pSdpVersion || *head.pSdpVersion != BTH_SDP_VERSION || !head.pRecordHandle)
    return platform::radio::winradio::FailWith(WSAEINVAL);
  const auto radio = Radio();
  if (!radio) return platform::radio::winradio::FailWith(WSASERVICE_NOT_FOUND);
  if (operation == RNRSERVICE_DELETE) return platform::radio::winradio::Delete(*radio, head);
  // The record is exactly what the blob holds past the structure.
  if (head.ulRecordLength == 0 || blob->cbSize - kBthSetServiceRecordOffset != head.ulRecordLength)
    return platform::radio::winradio::FailWith(WSAEINVAL);
  return platform::radio::winradio::Register(
      *radio, head, platform::radio::ByteSpan(blob->pBlobData + kBthSetServiceRecordOffset, head.ulRecordLength));
}
