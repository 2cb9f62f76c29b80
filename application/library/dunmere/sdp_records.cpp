/*
 * Builds service records and hands them to the Bluetooth stack through WSASetServiceW.
 * SetServiceBlob lays a request header and the record bytes in one block; ZYN_SDP_AddRecord
 * encodes the attributes, wraps them in such a blob and registers it, and the stack's handle lands
 * in the caller's recordHandle. ZYN_SDP_RemoveRecord passes that handle back with an empty record,
 * so the descriptor has to be kept between the two calls.
 */
#include "application/library/dunmere/sdp_records.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "application/library/apptrace/app_trace.h"
#include "application/library/dunmere/dunmere_api.h"
#include "platform/radio/winradio/name_service.h"
#include "platform/radio/winradio/winradio_api.h"
#include "platform/radio/winradio/sdp_services.h"

namespace dunmere {
namespace {

// The records ZYN_SDP_AddRecord builds hold at most this many bytes, header included.
constexpr std::size_t kMostRecordBytes = 1024;
constexpr ULONG kObjectTransferBits = 0x80;

// Registers or deletes through a query set that carries only the blob.
int SetService(SetServiceBlob& blob, WSAESETSERVICEOP operation) {
  BLOB head{blob.size(), blob.data()};
  WSAQUERYSETW query{};
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  query.dwNumberOfCsAddrs = 1;
  query.lpBlob = &head;
  return WSASetServiceW(&query, operation, 0);
}

}  // namespace

SetServiceBlob::SetServiceBlob(const std::uint8_t* bytes, std::size_t size, ULONG serviceBits, HANDLE* recordHandle)
    : block_(kBthSetServiceRecordOffset + (bytes ? size : 0)) {
  BTH_SET_SERVICE head{};
  // This points into the object itself, so a copied or moved blob would still refer to the first
  // one's version_.
  head.pSdpVersion = &version_;
  head.pRecordHandle = recordHandle;
  head.fCodService = serviceBits;
  head.ulRecordLength = bytes ? static_cast<ULONG>(size) : 0;
  std::memcpy(block_.data(), &head, kBthSetServiceRecordOffset);
  if (bytes) std::memcpy(block_.data() + kBthSetServiceRecordOffset, bytes, size);
}

// The blob's size reaches the record's first byte, as the original request's did.
ULONG SetServiceBlob::size() const { return static_cast<ULONG>(kBthSetServiceRecordOffset + 1); }

std::uint16_t ZYN_SDP_AddRecord(SdpRecordDesc* record) {
  if (!record) return RF_INVALID_PARAM;
  record->recordHandle = nullptr;
  // Each attribute adds its value plus 3 bytes for the 0x09 tag and 16-bit id. One value of 5
  // bytes gives n = 8 + 8 = 16, and 18 bytes with the 2-byte header.
  std::size_t n = 8;  // the record-handle attribute
  for (std::uint8_t i = 0; i < record->attributeCount; ++i) n += record->attributes[i].length + 3u;
  // The length takes one byte up to 255 and two above it: 256 is written as 0x36 0x01 0x00.
  const std::size_t headerSize = n <= 255 ? 2 : 3;
  // A record over the stack's limit is refused before anything is published.
  if (n + headerSize > kMostRecordBytes) {
    apptrace::AppDebugTraceW(u"BPP=Cre= | WSASetService() call failed. WSAGetLastError=[%d]\n", WSAEINVAL);
    return RF_FAILED;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(n + headerSize);
  if (headerSize == 2) {
    bytes = {0x35, static_cast<std::uint8_t>(n)};
  } else {
    bytes = {0x36, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  }
  const std::uint8_t handleAttribute[] = {0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x0F};
  bytes.insert(bytes.end(), std::begin(handleAttribute), std::end(handleAttribute));
  for (std::uint8_t i = 0; i < record->attributeCount; ++i) {
    const SdpAttrEntry& entry = record->attributes[i];
    bytes.push_back(0x09);
    bytes.push_back(static_cast<std::uint8_t>(entry.id >> 8));
    bytes.push_back(static_cast<std::uint8_t>(entry.id));
    // The value is copied as it stands, so it must already be an encoded data element; with length
    // 0 the pointer is not read.
    if (entry.length) bytes.insert(bytes.end(), entry.value, entry.value + entry.length);
  }
  SetServiceBlob blob(bytes.data(), bytes.size(), kObjectTransferBits, &record->recordHandle);
  if (SetService(blob, RNRSERVICE_REGISTER) != 0) {
    apptrace::AppDebugTraceW(u"BPP=Cre= | WSASetService() call failed. WSAGetLastError=[%d]\n", WSAGetLastError());
    return RF_FAILED;
  }
  return RF_SUCCESS;
}

std::uint16_t ZYN_SDP_RemoveRecord(SdpRecordDesc* record) {
  if (!record) return RF_SUCCESS;
  SetServiceBlob blob(nullptr, 0, kObjectTransferBits, &record->recordHandle);
  // A failed delete is traced, but the caller still gets RF_SUCCESS.
  if (SetService(blob, RNRSERVICE_DELETE) != 0)
    apptrace::AppDebugTraceW(u"BPP=De= | WSASetService() call failed. WSAGetLastError=[%d]\n", WSAGetLastError());
  return RF_SUCCESS;
}

}  // namespace dunmere
