// Requests from a peer to the SDP server: the input is a run of PDUs, each preceded by a 2-byte
// length, handed to one channel's handler in turn (so continuation states carry over). Every
// answer must be a well-formed PDU within the MTU.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/radio/sdp/sdp_request_handler.h"

using namespace platform::radio::sdp;

namespace {

const SdpDatabase& Database() {
  static const SdpDatabase* db = [] {
    auto* made = new SdpDatabase;
    for (int i = 0; i < 8; ++i) {
      made->AddRecord(Encode(DataElement::Sequence({
          DataElement::Uint16(0x0001), DataElement::Sequence({DataElement::Uuid16(0x1101)}),
          DataElement::Uint16(0x0100), DataElement::Text(std::string(40 * i, 'n')),
      })));
    }
    return made;
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint16_t mtu = static_cast<std::uint16_t>(48 + data[0]);
  SdpRequestHandler handler(Database());
  std::size_t pos = 1;
  while (pos + 2 <= size) {
    const std::size_t length = std::min<std::size_t>((data[pos] << 8 | data[pos + 1]), size - pos - 2);
    pos += 2;
    Bytes answer = handler.Handle(ByteSpan(data + pos, length), mtu);
    pos += length;
    if (answer.size() < kPduHeaderSize || answer.size() > mtu) std::abort();
    if (static_cast<std::size_t>(answer[3] << 8 | answer[4]) != answer.size() - kPduHeaderSize) std::abort();
  }
  return 0;
}
