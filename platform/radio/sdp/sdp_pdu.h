// Service discovery PDUs: the header (PDU id, transaction id, parameter length), the request
// fields (search patterns, attribute id lists, continuation states) and the responses' fields,
// for both the server and the client. Every reader is bounds-checked and gives nullopt for
// anything malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/radio/sdp/data_element.h"

namespace platform::radio::sdp {

enum class PduId : std::uint8_t {
  kErrorResponse = 0x01,
  kServiceSearchRequest = 0x02,
  kServiceSearchResponse = 0x03,
  kServiceAttributeRequest = 0x04,
  kServiceAttributeResponse = 0x05,
  kServiceSearchAttributeRequest = 0x06,
  kServiceSearchAttributeResponse = 0x07,
};

// The error codes of an error response.
enum class SdpError : std::uint16_t {
  kInvalidVersion = 0x0001,
  kInvalidRecordHandle = 0x0002,
  kInvalidSyntax = 0x0003,
  kInvalidPduSize = 0x0004,
  kInvalidContinuationState = 0x0005,
  kInsufficientResources = 0x0006,
};

inline constexpr std::size_t kPduHeaderSize = 5;
inline constexpr std::size_t kMaxContinuationBytes = 16;
inline constexpr std::size_t kMaxPatternUuids = 12;
// The least MaximumAttributeByteCount a request may give.
inline constexpr std::uint16_t kMinAttributeByteCount = 7;

// The record handle of the server's own record.
inline constexpr std::uint32_t kServerRecordHandle = 0x00000000;

// Attribute ids every record may carry.
namespace attr {
inline constexpr std::uint16_t kRecordHandle = 0x0000;
inline constexpr std::uint16_t kServiceClassIdList = 0x0001;
inline constexpr std::uint16_t kProtocolDescriptorList = 0x0004;
inline constexpr std::uint16_t kBrowseGroupList = 0x0005;
inline constexpr std::uint16_t kLanguageBaseAttributeIdList = 0x0006;
inline constexpr std::uint16_t kProfileDescriptorList = 0x0009;
inline constexpr std::uint16_t kAdditionalProtocolDescriptorLists = 0x000D;
inline constexpr std::uint16_t kServiceName = 0x0100;  // at the primary language base 0x0100
inline constexpr std::uint16_t kVersionNumberList = 0x0200;
inline constexpr std::uint16_t kServiceDatabaseState = 0x0201;
}  // namespace attr

// Protocol and class UUIDs (16-bit forms) the server's own record and the drivers' records use.
inline constexpr std::uint16_t kUuidSdp = 0x0001;
inline constexpr std::uint16_t kUuidRfcomm = 0x0003;
inline constexpr std::uint16_t kUuidL2cap = 0x0100;
inline constexpr std::uint16_t kUuidServiceDiscoveryServer = 0x1000;
inline constexpr std::uint16_t kUuidPublicBrowseRoot = 0x1002;

struct PduHeader {
  PduId id = PduId::kErrorResponse;
  std::uint16_t transaction = 0;
  std::uint16_t parameterLength = 0;
};

// A whole PDU.
Bytes BuildPdu(PduId id, std::uint16_t transaction, ByteSpan parameters);
Bytes BuildErrorPdu(std::uint16_t transaction, SdpError error);

// An attribute id (first == last) or a range of them, both ends included.
struct AttributeRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0xFFFF;
  friend bool operator==(const AttributeRange&, const AttributeRange&) = default;
};
inline constexpr AttributeRange kAllAttributes{0x0000, 0xFFFF};

// Request fields, written.
void AppendSearchPattern(Bytes& out, const std::vector<Uuid>& pattern);       // UUIDs in shortest form
void AppendAttributeIdList(Bytes& out, const std::vector<AttributeRange>& ids);  // ids as uint16, ranges uint32
void AppendContinuation(Bytes& out, ByteSpan state);

// Request fields, read. Each reads one field at the reader's position and moves past it; nullopt
// for a malformed one (a pattern must hold 1 to 12 UUIDs, an id list at least one id or range).
std::optional<std::vector<Uuid>> ReadSearchPattern(bytes::ByteReader& in);
std::optional<std::vector<AttributeRange>> ReadAttributeIdList(bytes::ByteReader& in);
std::optional<Bytes> ReadContinuation(bytes::ByteReader& in);

// Response parameters, read by the client. The byte counts and lists are checked against the
// parameters' own length; nothing else of the request is known here.
struct SearchResponse {
  std::uint16_t totalRecords = 0;
  std::vector<std::uint32_t> handles;
  Bytes continuation;
};
std::optional<SearchResponse> ParseSearchResponse(ByteSpan parameters);

struct AttributeResponse {
  ByteSpan listBytes;  // this part of the attribute list(s); points into the parameters
  Bytes continuation;
};
std::optional<AttributeResponse> ParseAttributeResponse(ByteSpan parameters);

}  // namespace platform::radio::sdp
