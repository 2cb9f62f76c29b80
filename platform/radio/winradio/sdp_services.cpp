/*
 * Implements the Bluetooth record side of the Winsock name service: publishing SDP records on the
 * local radio, and enumerating a remote device's records by service class. WSASetServiceW checks
 * the query set and sends it one of two ways: with a blob, the caller's own record and handle are
 * used; without one, a record is built and its handle kept in a process-wide table.
 * BeginRecordLookup fills a kernel object from the device or from a process-wide cache, and
 * NextRecord then hands out one record per call. Failures are reported through WSASetLastError,
 * with SOCKET_ERROR as the result.
 */
#include "platform/radio/winradio/sdp_services.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/kernel/handles.h"
#include "platform/net/winsock_errors.h"
#include "platform/net/winsock_testing.h"
#include "platform/radio/sdp/data_element.h"
#include "platform/radio/sdp/sdp_client.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/service_channel.h"
#include "platform/radio/winradio/winradio_api.h"

namespace platform::radio::winradio {
namespace {

// One enumeration's state behind a handle. The records are its own copy, so a later refresh of the
// cache does not change an enumeration already begun.
class RecordLookup final : public kernel::KernelObject {
 public:
  const char* TypeName() const override { return "RadioRecordLookup"; }
  std::vector<Bytes> records;
  // Index of the record to give next; it moves only after a result has been written in full.
  std::size_t next = 0;
  DWORD flags = 0;
};

// The records last read from each device, by service class.
struct RecordCache {
  std::mutex lock;
  // Keyed by device address and class. A device that answered with no records leaves an empty list
  // here, which replaces what was read before.
  std::map<std::pair<std::uint64_t, sdp::Uuid>, std::vector<Bytes>> records;
};

RecordCache& Cache() {
  static RecordCache* cache = new RecordCache;  // lives for the process
  return *cache;
}

// fCodService: bits 13..23 of the class of device, shifted down by 13.
constexpr std::uint32_t kServiceBitsMask = 0x7FF;

// Returns SOCKET_ERROR so that a caller can set the error and leave in one statement.
INT FailWith(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

// Rounds up to a multiple of 8, which the pointer inside a BLOB needs: 120 stays 120, 121 becomes
// 128.
std::size_t Aligned(std::size_t offset) { return (offset + 7) & ~std::size_t{7}; }

// "(XX:XX:XX:XX:XX:XX)" (the parentheses may be left out), most significant byte first.
std::optional<BdAddr> AddressOfContext(const WCHAR* context) {
  if (!context) return std::nullopt;
  std::u16string text(context);
  // 19 characters are the 17 of the address and two parentheses. With only one parenthesis the
  // text goes to the parser unchanged.
  if (text.size() == 19 && text.front() == u'(' && text.back() == u')') text = text.substr(1, 17);
  return BdAddr::Parse(platform::text::Utf16ToUtf8(text));
}

// The members of an attribute-lists sequence, each one record's raw bytes; nullopt when the
// answer is not such a sequence.
std::optional<std::vector<Bytes>> SplitRecords(ByteSpan raw) {
  const auto outer = sdp::ReadElementHeader(raw);
  // The outer sequence must span the answer exactly; a cut-off answer or trailing bytes refuse the
  // whole of it.
  if (!outer || outer->type != sdp::ElementType::kSequence || outer->TotalSize() != raw.size()) return std::nullopt;
  ByteSpan body = raw.subspan(outer->headerSize, outer->dataSize);
  std::vector<Bytes> records;
  while (!body.empty()) {
    const auto member = sdp::ReadElementHeader(body);
    // One member that is not a sequence discards the records already split off as well.
    if (!member || member->type != sdp::ElementType::kSequence) return std::nullopt;
    // The copy includes the member's own header, so each entry is a whole element that can be
    // parsed by itself. A member with a 2-byte header and 10 bytes of data takes 12 bytes, and the
    // next one starts right after.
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
  // Two results come back: the return value tells whether the request went through, and the status
  // tells how the SDP exchange ended.
  if (radio.SdpSearchAttributes(peer, {uuid}, {sdp::kAllAttributes}, &status, &raw) != ERROR_SUCCESS)
    return std::nullopt;
  const auto answered = static_cast<sdp::SdpStatus>(status);
  // An error response still comes from a device that was reached, so it counts as having no
  // records and not as a failure.
  if (answered == sdp::SdpStatus::kErrorResponse) return std::vector<Bytes>{};
  if (answered != sdp::SdpStatus::kSuccess) return std::nullopt;
  return SplitRecords(raw);
}

INT Register(service::RadioClient& radio, const BTH_SET_SERVICE& head, ByteSpan record) {
  std::uint32_t handle = 0;
  // The record's service bits join the class of device while it is published.
  const std::uint32_t bits = head.fCodService & kServiceBitsMask;
  // Without service bits the record goes in by the plain call, which leaves the class of device
  // out of it. A fCodService of 0x10 passes the mask unchanged and stands for 0x10 << 13 =
  // 0x020000 in the class.
  const DWORD err = bits ? radio.SdpAddServiceRecord(record, bits, &handle) : radio.SdpAddRecord(record, &handle);
  if (err == ERROR_INVALID_DATA) return FailWith(WSAEINVAL);
  if (err != ERROR_SUCCESS) return FailWith(WSASERVICE_NOT_FOUND);
  *head.pRecordHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
  return 0;
}

INT Delete(service::RadioClient& radio, const BTH_SET_SERVICE& head) {
  // Register widened the 32-bit record handle to pointer size, so narrowing it here gives the same
  // value back.
  const auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(*head.pRecordHandle));
  if (radio.SdpRemoveRecord(handle) != ERROR_SUCCESS) return FailWith(WSASERVICE_NOT_FOUND);
  return 0;
}

// Records published from a query set without a blob, by the class and channel that name them.
struct DefaultRecords {
  std::mutex lock;
  // At most one record per class and channel. A handle of 0 means that none was stored, which
  // DefaultRecord relies on when it replaces one.
  std::map<std::pair<sdp::Uuid, std::uint32_t>, std::uint32_t> handles;
};

DefaultRecords& Defaults() {
  static DefaultRecords* records = new DefaultRecords;  // lives for the process
  return *records;
}

std::string TextOf(const WCHAR* text) { return text ? platform::text::Utf16ToUtf8(text) : std::string(); }

// The channel of the query set's first address entry (its local address's port).
std::optional<std::uint32_t> ChannelOf(const WSAQUERYSETW& query) {
  if (query.dwNumberOfCsAddrs < 1 || !query.lpcsaBuffer) return std::nullopt;
  const SOCKET_ADDRESS& local = query.lpcsaBuffer->LocalAddr;
  if (!local.lpSockaddr || local.iSockaddrLength < kSockaddrBthSize) return std::nullopt;
  std::uint32_t port = 0;
  // Copied bytewise, so the port may lie at an offset that is not aligned for a 32-bit read.
  std::memcpy(&port, reinterpret_cast<const std::uint8_t*>(local.lpSockaddr) + kSockaddrBthPortOffset, sizeof port);
  // RFCOMM server channels run from 1 to 30, so an unset port of 0 is refused and the later cast
  // to 8 bits loses nothing.
  if (port < 1 || port > 30) return std::nullopt;
  return port;
}

// Windows' record for a query set without a blob: the class, L2CAP and RFCOMM on the address
// entry's channel, the instance name as ServiceName and the comment as ServiceDescription.
INT DefaultRecord(service::RadioClient& radio, const WSAQUERYSETW& query, WSAESETSERVICEOP operation) {
  // Class and channel are required for deletion too, as together they are the key under which the
  // record was stored.
  if (!query.lpServiceClassId) return FailWith(WSAEINVAL);
  const auto channel = ChannelOf(query);
  if (!channel) return FailWith(WSAEINVAL);
  const sdp::Uuid uuid = UuidOfGuid(*query.lpServiceClassId);
  const auto key = std::make_pair(uuid, *channel);
  if (operation == RNRSERVICE_DELETE) {
    std::uint32_t handle = 0;
    {
      // The lock covers only the table and is released before the radio is called. Taking the
      // entry out first means that of two deletions racing for one key, only one gets the handle.
      std::lock_guard<std::mutex> guard(Defaults().lock);
      auto found = Defaults().handles.find(key);
      if (found == Defaults().handles.end()) return FailWith(WSASERVICE_NOT_FOUND);
      handle = found->second;
      Defaults().handles.erase(found);
    }
    if (radio.SdpRemoveRecord(handle) != ERROR_SUCCESS) return FailWith(WSASERVICE_NOT_FOUND);
    return 0;
  }
  using sdp::DataElement;
  // Attribute ids and values alternate, with the ids in ascending order as SDP requires; the
  // optional texts below go on with 0x0100 and 0x0101. The 0x0100 inside the protocol list is the
  // L2CAP UUID, not the name attribute's id.
  std::vector<DataElement> list{
      DataElement::Uint16(0x0001), DataElement::Sequence({DataElement::ShortestUuid(uuid)}),
      DataElement::Uint16(0x0004),
      DataElement::Sequence({DataElement::Sequence({DataElement::Uuid16(0x0100)}),
                             DataElement::Sequence({DataElement::Uuid16(0x0003),
                                                    DataElement::Uint8(static_cast<std::uint8_t>(*channel))})}),
  };
  const std::string name = TextOf(query.lpszServiceInstanceName);
  // An absent or empty name adds no attribute at all, and the comment below is treated alike.
  if (!name.empty()) {
    list.push_back(DataElement::Uint16(0x0100));
    list.push_back(DataElement::Text(name));
  }
  const std::string comment = TextOf(query.lpszComment);
  if (!comment.empty()) {
    list.push_back(DataElement::Uint16(0x0101));
    list.push_back(DataElement::Text(comment));
  }
  const Bytes record = sdp::Encode(DataElement::Sequence(std::move(list)));
  std::uint32_t handle = 0;
  const DWORD err = radio.SdpAddRecord(record, &handle);
  if (err == ERROR_INVALID_DATA) return FailWith(WSAEINVAL);
  if (err != ERROR_SUCCESS) return FailWith(WSASERVICE_NOT_FOUND);
  std::uint32_t replaced = 0;
  {
    std::lock_guard<std::mutex> guard(Defaults().lock);
    // A new key starts with 0. Registering the same class and channel twice thus runs: first
    // handle stored, replaced is 0; second handle stored, replaced is the first, which is
    // withdrawn below. The new record is already published by then.
    auto& slot = Defaults().handles[key];
    replaced = slot;
    slot = handle;
  }
  if (replaced) radio.SdpRemoveRecord(replaced);
  return 0;
}

}  // namespace

// Both restrictions and lookup are used without a null check, so the caller must pass valid
// pointers.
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
    // A failed request leaves before the cache is touched, so the records read earlier remain
    // available to look-ups without a flush.
    if (!asked) return FailWith(WSASERVICE_NOT_FOUND);
    records = std::move(*asked);
    // Taken only after the device has answered, so a slow device does not hold up look-ups of
    // others.
    std::lock_guard<std::mutex> guard(Cache().lock);
    Cache().records[key] = records;
  } else {
    std::lock_guard<std::mutex> guard(Cache().lock);
    auto found = Cache().records.find(key);
    // With nothing cached the look-up still begins successfully, and the first NextRecord reports
    // WSA_E_NO_MORE.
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
  // Checked before the buffer, so once the records are used up even a null or short buffer gets
  // WSA_E_NO_MORE.
  if (object->next >= object->records.size()) return FailWith(WSA_E_NO_MORE);
  const Bytes& record = object->records[object->next];
  // The flags given at the begin decide; NextRecord has none of its own.
  const bool blob = object->flags & LUP_RETURN_BLOB;
  // Layout after the query set: the blob's head, then the record.
  const std::size_t blobAt = Aligned(sizeof(WSAQUERYSETW));
  const std::size_t recordAt = blobAt + sizeof(BLOB);
  const std::size_t needed = blob ? recordAt + record.size() : sizeof(WSAQUERYSETW);
  // A null results pointer serves as a size query. The needed size is written back and the index
  // stays put, so a retry with a larger buffer gets the same record.
  if (!results || *bufferLength < needed) {
    *bufferLength = static_cast<DWORD>(needed);
    return FailWith(WSAEFAULT);
  }
  auto* base = reinterpret_cast<std::uint8_t*>(results);
  // Clears every field not set below, so without LUP_RETURN_BLOB the caller sees a null lpBlob.
  std::memset(base, 0, needed);
  results->dwSize = sizeof(WSAQUERYSETW);
  results->dwNameSpace = NS_BTH;
  if (blob) {
    auto* head = reinterpret_cast<BLOB*>(base + blobAt);
    std::memcpy(base + recordAt, record.data(), record.size());
    head->cbSize = static_cast<ULONG>(record.size());
    // Points into the caller's own buffer, so the blob is valid only while that buffer is kept.
    head->pBlobData = base + recordAt;
    results->lpBlob = head;
  }
  ++object->next;
  return 0;
}

}  // namespace platform::radio::winradio

using platform::radio::winradio::Radio;

INT WSASetServiceW(LPWSAQUERYSETW registration, WSAESETSERVICEOP operation, DWORD) {
  namespace winradio = platform::radio::winradio;
  if (!registration || registration->dwSize < sizeof(WSAQUERYSETW)) return winradio::FailWith(WSAEFAULT);
  // RNRSERVICE_DEREGISTER is refused here; only registering and deleting go on.
  if (registration->dwNameSpace != NS_BTH || (operation != RNRSERVICE_REGISTER && operation != RNRSERVICE_DELETE))
    return winradio::FailWith(WSAEINVAL);
  // Failures injected by tests come after the query set's basic checks but before the blob or the
  // radio is looked at.
  if (int err = platform::net::InjectedFailure(platform::net::testing::FailingCall::kSetService))
    return winradio::FailWith(err);
  const BLOB* blob = registration->lpBlob;
  if (!blob) {
    const auto radio = Radio();
    if (!radio) return winradio::FailWith(WSASERVICE_NOT_FOUND);
    return winradio::DefaultRecord(*radio, *registration, operation);
  }
  // The blob's size counts up to the record (a 32-bit caller's size is smaller than ours); the
  // record's own length says how much follows.
  if (!blob->pBlobData || blob->cbSize < kBthSetServiceRecordOffset)
    return winradio::FailWith(WSAEINVAL);
  BTH_SET_SERVICE head;
  // Only the 44 bytes before pRecord are filled, which the size check above guarantees are there;
  // head.pRecord stays unset and must not be read.
  std::memcpy(&head, blob->pBlobData, kBthSetServiceRecordOffset);
  if (!head.pSdpVersion || *head.pSdpVersion != BTH_SDP_VERSION || !head.pRecordHandle)
    return winradio::FailWith(WSAEINVAL);
  const auto radio = Radio();
  if (!radio) return winradio::FailWith(WSASERVICE_NOT_FOUND);
  // Comes before the length check because deleting needs only the handle, not a record.
  if (operation == RNRSERVICE_DELETE) return winradio::Delete(*radio, head);
  if (head.ulRecordLength == 0) return winradio::FailWith(WSAEINVAL);
  return winradio::Register(
      *radio, head, platform::radio::ByteSpan(blob->pBlobData + kBthSetServiceRecordOffset, head.ulRecordLength));
}
