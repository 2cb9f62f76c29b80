/*
 * Turns a RadioIdentity into a compact byte record and back. The record has a fixed 12-byte front
 * ending in the text length, then the text, a key count and four bytes per stored key. Encoder and
 * decoder share the limits in vendor: the encoder cuts to them, the decoder refuses what exceeds
 * them. Any layout change must be made in both functions.
 */
#include "platform/radio/air/hci_vendor.h"

#include <algorithm>

namespace platform::hci {

namespace {

void PutU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The reads do not check bounds: call Has first. That also keeps at_ within the size, so the
// subtraction in Has cannot wrap.
class Reader {
 public:
  explicit Reader(ByteSpan bytes) : bytes_(bytes) {}
  bool Has(std::size_t n) const { return bytes_.size() - at_ >= n; }
  std::uint8_t U8() { return bytes_[at_++]; }
  std::uint16_t U16() {
    const std::uint16_t value = static_cast<std::uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  std::string Text(std::size_t n) {
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return text;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  ByteSpan bytes_;
  std::size_t at_ = 0;
};

}  // namespace

Bytes EncodeRadioIdentity(const RadioIdentity& identity) {
  Bytes out;
  PutU16(out, identity.hciRevision);
  PutU16(out, identity.manufacturer);
  PutU16(out, identity.lmpSubversion);
  // The flag tells a missing version from 0.0; both numbers are written either way, which keeps
  // the front at a fixed size.
  out.push_back(identity.controlVersion ? 1 : 0);
  PutU16(out, identity.controlVersion ? identity.controlVersion->first : 0);
  PutU16(out, identity.controlVersion ? identity.controlVersion->second : 0);
  const std::size_t textLength = std::min(identity.firmwareText.size(), vendor::kMaxFirmwareText);
  out.push_back(static_cast<std::uint8_t>(textLength));
  out.insert(out.end(), identity.firmwareText.begin(), identity.firmwareText.begin() + static_cast<long>(textLength));
  const std::size_t keys = std::min(identity.store.size(), vendor::kMaxStoreKeys);
  out.push_back(static_cast<std::uint8_t>(keys));
  auto entry = identity.store.begin();
  for (std::size_t i = 0; i < keys; ++i, ++entry) {
    PutU16(out, entry->first);
    PutU16(out, entry->second);
  }
  return out;
}

std::optional<RadioIdentity> DecodeRadioIdentity(ByteSpan params) {
  Reader in(params);
  // Three 16-bit numbers, the flag, two version numbers and the text length: 6 + 1 + 4 + 1 = 12.
  if (!in.Has(12)) return std::nullopt;
  RadioIdentity identity;
  identity.hciRevision = in.U16();
  identity.manufacturer = in.U16();
  identity.lmpSubversion = in.U16();
  const bool hasVersion = in.U8() != 0;
  const std::uint16_t major = in.U16();
  const std::uint16_t minor = in.U16();
  if (hasVersion) identity.controlVersion = std::make_pair(major, minor);
  const std::size_t textLength = in.U8();
  // The extra byte is the key count that follows the text.
  if (textLength > vendor::kMaxFirmwareText || !in.Has(textLength + 1)) return std::nullopt;
  identity.firmwareText = in.Text(textLength);
  const std::size_t keys = in.U8();
  if (keys > vendor::kMaxStoreKeys || !in.Has(keys * 4)) return std::nullopt;
  for (std::size_t i = 0; i < keys; ++i) {
    // Read in its own statement: in a single assignment the right side is evaluated first, which
    // would swap key and value.
    const std::uint16_t key = in.U16();
    identity.store[key] = in.U16();
  }
  if (!in.AtEnd()) return std::nullopt;
  return identity;
}

}  // namespace platform::hci
