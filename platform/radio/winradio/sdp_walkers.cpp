/*
 * Decodes raw SDP elements into the Windows SDP_ELEMENT_DATA form and steps through records and
 * containers. ElementAt does the decoding and returns the element's total size, which the walks
 * add to their position to reach the next one. No state is kept here between calls: the attribute
 * walk has a local offset, the container walk the caller's handle. Strings and containers come
 * back as pointers into the caller's buffer, which must outlive them.
 */
#include "platform/radio/winradio/sdp_walkers.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/base/errors.h"
#include "platform/radio/sdp/data_element.h"

namespace platform::radio::winradio {
namespace {

// The most significant byte comes first, so each step shifts the earlier ones up: 0x11 0x1E gives
// 0x11, then 0x111E. At most 8 bytes fit; with more, the first would be shifted out.
std::uint64_t BigEndian(const std::uint8_t* at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | at[i];
  return value;
}

// The element at the start of the span, whole and within it; its total size.
std::optional<std::size_t> ElementAt(sdp::ByteSpan stream, SDP_ELEMENT_DATA* data) {
  const auto header = sdp::ReadElementHeader(stream);
  if (!header) return std::nullopt;
  // The reads below make no bounds check of their own; they rely on the header read giving a
  // result only for an element that lies wholly inside the span.
  const std::uint8_t* value = stream.data() + header->headerSize;
  const std::size_t size = header->dataSize;
  // Filled locally and copied out at the end, so a refused element leaves the caller's structure
  // untouched.
  SDP_ELEMENT_DATA out{};
  out.specificType = SDP_ST_NONE;
  switch (header->type) {
    case sdp::ElementType::kNil: out.type = SDP_TYPE_NIL; break;
    case sdp::ElementType::kUnsigned:
    case sdp::ElementType::kSigned: {
      const bool isSigned = header->type == sdp::ElementType::kSigned;
      out.type = isSigned ? SDP_TYPE_INT : SDP_TYPE_UINT;
      switch (size) {
        case 1:
          out.specificType = isSigned ? SDP_ST_INT8 : SDP_ST_UINT8;
          out.data.uint8 = value[0];
          break;
        case 2:
          out.specificType = isSigned ? SDP_ST_INT16 : SDP_ST_UINT16;
          // Signed values go through the unsigned members too, since the union shares the bytes:
          // 0xFFFF stored in uint16 reads back as -1 from int16.
          out.data.uint16 = static_cast<USHORT>(BigEndian(value, 2));
          break;
        case 4:
          out.specificType = isSigned ? SDP_ST_INT32 : SDP_ST_UINT32;
          out.data.uint32 = static_cast<ULONG>(BigEndian(value, 4));
          break;
        case 8:
          out.specificType = isSigned ? SDP_ST_INT64 : SDP_ST_UINT64;
          out.data.uint64 = BigEndian(value, 8);
          break;
        case 16:
          out.specificType = isSigned ? SDP_ST_INT128 : SDP_ST_UINT128;
          out.data.uint128.HighPart = BigEndian(value, 8);
          out.data.uint128.LowPart = BigEndian(value + 8, 8);
          break;
        default: return std::nullopt;
      }
      break;
    }
    case sdp::ElementType::kUuid:
      out.type = SDP_TYPE_UUID;
      if (size == 2) {
        out.specificType = SDP_ST_UUID16;
        out.data.uuid16 = static_cast<USHORT>(BigEndian(value, 2));
      } else if (size == 4) {
        out.specificType = SDP_ST_UUID32;
        out.data.uuid32 = static_cast<ULONG>(BigEndian(value, 4));
      } else if (size == 16) {
        out.specificType = SDP_ST_UUID128;
        out.data.uuid128.Data1 = static_cast<std::uint32_t>(BigEndian(value, 4));
        out.data.uuid128.Data2 = static_cast<std::uint16_t>(BigEndian(value + 4, 2));
        out.data.uuid128.Data3 = static_cast<std::uint16_t>(BigEndian(value + 6, 2));
        std::memcpy(out.data.uuid128.Data4, value + 8, 8);
      } else {
        return std::nullopt;
      }
      break;
    case sdp::ElementType::kBoolean:
      if (size != 1) return std::nullopt;
      out.type = SDP_TYPE_BOOLEAN;
      out.data.booleanVal = value[0];
      break;
    case sdp::ElementType::kText:
    case sdp::ElementType::kUrl:
    case sdp::ElementType::kSequence:
    case sdp::ElementType::kAlternative:
      out.type = header->type == sdp::ElementType::kText       ? SDP_TYPE_STRING
                 : header->type == sdp::ElementType::kUrl      ? SDP_TYPE_URL
                 : header->type == sdp::ElementType::kSequence ? SDP_TYPE_SEQUENCE
                                                               : SDP_TYPE_ALTERNATIVE;
      // The four variants share one struct type, so writing through string also fills url,
      // sequence and alternative. The length excludes the header.
      out.data.string.value = const_cast<LPBYTE>(value);
      out.data.string.length = static_cast<ULONG>(size);
      break;
    default: return std::nullopt;
  }
  if (data) *data = out;
  return header->TotalSize();
}

}  // namespace
}  // namespace platform::radio::winradio

using platform::radio::winradio::ElementAt;

// Alternates between an id and its value until the record's body is used up. A 20-byte body with
// values of 5 and 9 bytes moves the offset through 0, 3, 8, 11 and 20, each id taking 3 bytes.
// Bytes after the record are not looked at.
BOOL DuridododSdpEnumAttributes(LPBYTE stream, ULONG streamSize, PFN_DURIDODOD_SDP_ATTRIBUTE_CALLBACK callback,
                                LPVOID context) {
  if (!stream || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SDP_ELEMENT_DATA record{};
  if (!ElementAt({stream, streamSize}, &record) || record.type != SDP_TYPE_SEQUENCE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::size_t offset = 0;
  const std::size_t length = record.data.sequence.length;
  LPBYTE body = record.data.sequence.value;
  while (offset < length) {
    SDP_ELEMENT_DATA id{};
    const auto idSize = ElementAt({body + offset, length - offset}, &id);
    if (!idSize || id.specificType != SDP_ST_UINT16 || id.type != SDP_TYPE_UINT) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    offset += *idSize;
    const auto valueSize = ElementAt({body + offset, length - offset}, nullptr);
    if (!valueSize) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The value is passed with its header, so the callback can hand it straight to
    // DuridododSdpGetElementData.
    if (!callback(id.data.uint16, body + offset, static_cast<ULONG>(*valueSize), context)) return TRUE;
    offset += *valueSize;
  }
  return TRUE;
}

DWORD DuridododSdpGetElementData(LPBYTE stream, ULONG streamSize, PSDP_ELEMENT_DATA data) {
  if (!stream || !data || !ElementAt({stream, streamSize}, data)) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// The handle is the address of the next member's header, so a walk must pass the same buffer in
// each call; the container's header is decoded again each time to find its bounds.
DWORD DuridododSdpGetContainerElementData(LPBYTE container, ULONG containerSize,
                                          HDURIDODOD_CONTAINER_ELEMENT* element, PSDP_ELEMENT_DATA data) {
  if (!container || !element || !data) return ERROR_INVALID_PARAMETER;
  SDP_ELEMENT_DATA whole{};
  if (!ElementAt({container, containerSize}, &whole) ||
      (whole.type != SDP_TYPE_SEQUENCE && whole.type != SDP_TYPE_ALTERNATIVE))
    return ERROR_INVALID_PARAMETER;
  LPBYTE begin = whole.data.sequence.value;
  LPBYTE end = begin + whole.data.sequence.length;
  auto* at = *element ? static_cast<LPBYTE>(*element) : begin;
  // The handle is a position inside this container; any other value is refused.
  if (at < begin || at > end) return ERROR_INVALID_PARAMETER;
  // Tested before decoding, since no element is left there; an empty container ends here on the
  // first call.
  if (at == end) return ERROR_NO_MORE_ITEMS;
  // On a malformed member neither the handle nor data changes.
  const auto size = ElementAt({at, static_cast<std::size_t>(end - at)}, data);
  if (!size) return ERROR_INVALID_PARAMETER;
  *element = at + *size;
  return ERROR_SUCCESS;
}
