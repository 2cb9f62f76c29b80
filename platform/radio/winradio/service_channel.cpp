/*
 * Looks up a service's RFCOMM channel by asking the peer for the protocol descriptor lists of the
 * matching records. FindServiceChannel turns the GUID into an SDP UUID, runs the search through
 * the radio client, and gives each list found to RfcommChannel until one yields a channel.
 * Failures become Winsock error numbers, and *channel is written only on success.
 */
#include "platform/radio/winradio/service_channel.h"

#include <array>
#include <optional>

#include "platform/net/winsock_errors.h"
#include "platform/radio/l2cap_channel.h"
#include "platform/radio/sdp/data_element.h"
#include "platform/radio/sdp/sdp_client.h"

namespace platform::radio::winradio {
namespace {

constexpr std::uint16_t kProtocolDescriptorList = 0x0004;

// The RFCOMM channel in a protocol descriptor list: the parameter after the RFCOMM UUID.
std::optional<std::uint8_t> RfcommChannel(const sdp::DataElement& list) {
  const auto rfcomm = sdp::Uuid::From16(kPsmRfcomm);
  for (const auto& protocol : list.members) {
    if (protocol.members.size() < 2 || protocol.members[0].AsUuid() != rfcomm) continue;
    const auto channel = protocol.members[1].AsUnsigned();
    // RFCOMM server channels run from 1 to 30; a value such as 0 or 31 is skipped and the search
    // goes on.
    if (channel && *channel >= 1 && *channel <= 30) return static_cast<std::uint8_t>(*channel);
  }
  return std::nullopt;
}

}  // namespace

sdp::Uuid UuidOfGuid(const GUID& guid) {
  std::array<std::uint8_t, 16> bytes{};
  // Shifting by 24, 16, 8 and 0 writes the top byte first whatever the machine's byte order:
  // 0x0000111E becomes 00 00 11 1E.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(guid.Data1 >> (24 - 8 * i));
  bytes[4] = static_cast<std::uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<std::uint8_t>(guid.Data2);
  bytes[6] = static_cast<std::uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<std::uint8_t>(guid.Data3);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
  return sdp::Uuid(bytes);
}

GUID GuidOfUuid(const sdp::Uuid& uuid) {
  const auto& b = uuid.Bytes();
  GUID guid{};
  for (int i = 0; i < 4; ++i) guid.Data1 = (guid.Data1 << 8) | b[i];
  guid.Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  guid.Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = b[8 + i];
  return guid;
}

int FindServiceChannel(service::RadioClient& radio, const BdAddr& peer, const GUID& serviceClass,
                       std::uint8_t* channel) {
  std::uint8_t status = 0;
  Bytes raw;
  const DWORD err = radio.SdpSearchAttributes(peer, {UuidOfGuid(serviceClass)},
                                              {{kProtocolDescriptorList, kProtocolDescriptorList}}, &status, &raw);
  // Two results are checked: err tells whether the radio service carried out the request, status
  // how the SDP exchange with the peer ended.
  if (err == ERROR_TIMEOUT) return WSAETIMEDOUT;
  if (err != ERROR_SUCCESS) return WSAENETDOWN;
  const auto answered = static_cast<sdp::SdpStatus>(status);
  if (answered == sdp::SdpStatus::kConnectFailed || answered == sdp::SdpStatus::kTimeout) return WSAETIMEDOUT;
  if (answered != sdp::SdpStatus::kSuccess) return WSAEADDRNOTAVAIL;
  const auto lists = sdp::ParseWholeElement(raw);
  if (!lists) return WSAEADDRNOTAVAIL;
  for (const auto& record : lists->members) {
    const auto attributes = sdp::AttributesOf(record);
    // A record that cannot be read does not end the search; a later one may still name a channel.
    if (!attributes) continue;
    for (const auto& attribute : *attributes) {
      if (attribute.id != kProtocolDescriptorList) continue;
      if (const auto found = RfcommChannel(attribute.value)) {
        *channel = *found;
        return 0;
      }
    }
  }
  return WSAEADDRNOTAVAIL;
}

}  // namespace platform::radio::winradio
