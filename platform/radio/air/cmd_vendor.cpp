// The vendor group: the identity a machine gives its radio, and the manufacturers' own commands
// that the radio of that manufacturer answers (forms in hci_vendor.h).
#include <vector>

#include "platform/radio/air/medium.h"

namespace platform::air {

using namespace hci;

namespace {

std::vector<std::uint16_t> Words(ByteSpan bytes) {
  std::vector<std::uint16_t> words;
  // Low byte first: 0x34 0x12 becomes 0x1234. Testing i + 1 keeps an empty span from wrapping and
  // leaves out a lone last byte.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    words.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
  return words;
}

Bytes Message(std::uint8_t channel, const std::vector<std::uint16_t>& words) {
  Bytes out{channel};
  for (std::uint16_t word : words) {
    out.push_back(static_cast<std::uint8_t>(word));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return out;
}

}  // namespace

// A form that does not decode leaves the old identity whole; a good one replaces all of it, and
// the handlers below choose their behaviour by it.
void Medium::CmdVendorWriteIdentity(Controller& c, const CommandView& cmd) {
  auto identity = DecodeRadioIdentity(cmd.params);
  if (!identity) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  c.identity = std::move(*identity);
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

void Medium::CmdVendorText(Controller& c, const CommandView& cmd) {
  const std::uint16_t maker =
      cmd.opcode == op::kVendorFirmwareText ? vendor::kManufacturerFirmwareText : vendor::kManufacturerBuildText;
  // The maker is checked before the parameters, so a radio of another maker treats even a
  // malformed request as an unknown command.
  if (c.identity.manufacturer != maker) return CompleteStatus(c, cmd.opcode, status::kUnknownCommand);
  if (!cmd.params.empty()) return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  Bytes ret{status::kSuccess};
  if (maker == vendor::kManufacturerFirmwareText) ret.insert(ret.end(), 3, 0);
  ret.insert(ret.end(), c.identity.firmwareText.begin(), c.identity.firmwareText.end());
  ret.push_back(0);
  Complete(c, cmd.opcode, Rest{std::move(ret)});
}

void Medium::CmdVendorMessage(Controller& c, const CommandView& cmd) {
  if (c.identity.manufacturer != vendor::kManufacturerMessages)
    return CompleteStatus(c, cmd.opcode, status::kUnknownCommand);
  // One channel byte and then whole words make the length odd. A lone channel byte passes here but
  // fails the word counts below.
  if (cmd.params.empty() || cmd.params.size() % 2 != 1)
    return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  const std::uint8_t channel = cmd.params[0];
  std::vector<std::uint16_t> words = Words(cmd.params.subspan(1));
  // words[8] is the highest index touched, hence nine words. The request is edited into its own
  // answer, so the words not assigned go back as they came.
  if (channel == vendor::kChannelStore && words.size() >= 9 && words[0] == vendor::kStoreGetRequest &&
      words[3] == vendor::kStoreVariable) {
    const auto value = c.identity.store.find(words[5]);
    words[0] = vendor::kStoreGetResponse;
    // A missing key is told inside the message; the command itself still succeeds.
    words[4] = value == c.identity.store.end() ? vendor::kStoreNoSuchKey : 0;
    words[8] = value == c.identity.store.end() ? 0 : value->second;
  } else if (channel == vendor::kChannelControl && words.size() >= 3) {
    if (words[1] == vendor::kControlVersionQuery && c.identity.controlVersion) {
      words[1] = vendor::kControlVersionAnswer;
      words[2] = c.identity.controlVersion->first;
      // A three-word query has no room for the second half of the version, so it grows by one.
      if (words.size() < 4) words.resize(4);
      words[3] = c.identity.controlVersion->second;
    }
    // Every other control message (suspend, resume) is taken as it came.
  } else {
    return CompleteStatus(c, cmd.opcode, status::kInvalidParameters);
  }
  // The answer travels in the event, which goes out before the command completes. With the event
  // masked, the host gets only the success status.
  if (EventEnabled(c, ev::kVendorSpecific)) {
    ++c.counters.events;
    Send(c, EventPacket(ev::kVendorSpecific, Message(channel, words)));
  }
  CompleteStatus(c, cmd.opcode, status::kSuccess);
}

}  // namespace platform::air
