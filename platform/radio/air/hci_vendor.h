// The vendor group of the HCI commands as the air's controllers play it: the command a machine's
// host gives its controller its identity with (what Read Local Version Information and a peer's
// Read Remote Version Information answer, and what the manufacturer's own commands answer), and
// the manufacturers' commands the air answers:
//   manufacturer 0:  0xFC0F, no parameters -> Command Complete: status, 3 reserved bytes, the
//                    firmware text (zero-terminated);
//   manufacturer 28: 0xFE00, no parameters -> Command Complete: status, the firmware text;
//   manufacturer 10: 0xFC00 (0xFC40 alike), a channel byte and a message of 16-bit little-endian
//                    words -> a vendor-specific event (0xFF) with the channel byte and the answer
//                    message, then Command Complete with status 0. Channel 0xC2: persistent-store
//                    reads {0 (get), 9, sequence, 0x7003, 0, key, 1, 0, 0} answered {1, 9,
//                    sequence, 0x7003, status (0 read, else kStoreNoSuchKey), key, 1, 0, value};
//                    channel 0xCD: control messages {3, c, 0} answered {3, c, 0}, the version query
//                    (c = 0x7C) answered {3, 0x7D, major, minor} when the radio has a version.
// Every other manufacturer's radio knows none of them (Unknown HCI Command).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/radio/air/hci_packets.h"

namespace platform::hci {

namespace op {
// The identity of the machine's radio (see RadioIdentity); the air's own.
inline constexpr std::uint16_t kVendorWriteIdentity = MakeOpcode(0x3F, 0x0002);
inline constexpr std::uint16_t kVendorMessage = MakeOpcode(0x3F, 0x0000);         // manufacturer 10
inline constexpr std::uint16_t kVendorMessageFlagged = MakeOpcode(0x3F, 0x0040);  // 0xFC40, alike
inline constexpr std::uint16_t kVendorFirmwareText = MakeOpcode(0x3F, 0x000F);    // manufacturer 0
inline constexpr std::uint16_t kVendorBuildText = MakeOpcode(0x3F, 0x0200);       // manufacturer 28
}  // namespace op

namespace ev {
inline constexpr std::uint8_t kVendorSpecific = 0xFF;
}

namespace vendor {
inline constexpr std::uint16_t kManufacturerFirmwareText = 0;
inline constexpr std::uint16_t kManufacturerMessages = 10;
inline constexpr std::uint16_t kManufacturerBuildText = 28;
inline constexpr std::uint8_t kChannelStore = 0xC2;
inline constexpr std::uint8_t kChannelControl = 0xCD;
inline constexpr std::uint16_t kStoreGetRequest = 0;
inline constexpr std::uint16_t kStoreGetResponse = 1;
inline constexpr std::uint16_t kStoreVariable = 0x7003;
inline constexpr std::uint16_t kStoreNoSuchKey = 2;
inline constexpr std::uint16_t kControlVersionQuery = 0x7C;
inline constexpr std::uint16_t kControlVersionAnswer = 0x7D;
inline constexpr std::size_t kMaxFirmwareText = 120;
inline constexpr std::size_t kMaxStoreKeys = 16;
}  // namespace vendor

// What a radio says of itself. The defaults are those of a radio whose machine says nothing.
struct RadioIdentity {
  std::uint16_t hciRevision = 0x0001;
  std::uint16_t manufacturer = 0xFFFF;
  std::uint16_t lmpSubversion = 0x0001;
  std::string firmwareText;                                // manufacturers 0 and 28
  std::map<std::uint16_t, std::uint16_t> store;            // persistent-store keys (manufacturer 10)
  std::optional<std::pair<std::uint16_t, std::uint16_t>> controlVersion;  // manufacturer 10
  friend bool operator==(const RadioIdentity&, const RadioIdentity&) = default;
};

// The parameters of kVendorWriteIdentity: u16 HCI revision, u16 manufacturer, u16 LMP subversion,
// u8 has a control version, u16 major, u16 minor, u8 text length, the text, u8 key count, then
// (u16 key, u16 value) per key. The text is cut to kMaxFirmwareText bytes and the keys to the
// first kMaxStoreKeys.
Bytes EncodeRadioIdentity(const RadioIdentity& identity);
// Nothing unless the parameters are exactly that.
std::optional<RadioIdentity> DecodeRadioIdentity(ByteSpan params);

}  // namespace platform::hci
