// Feeds arbitrary lines to both decoders and encodes whatever they decoded again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "application/library/handsfree/at_codec.h"

namespace {

void RoundTrip(handsfree::AtStatus (*decode)(handsfree::AtMessage*, handsfree::AtBuffer*, handsfree::AtParserContext*),
               handsfree::AtStatus (*encode)(handsfree::AtBuffer*, handsfree::AtParserContext*,
                                             const handsfree::AtMessage*),
               const std::uint8_t* data, std::size_t size, handsfree::AtParserContext* context) {
  // Exactly the line and one byte for its terminator, so that any overread is caught.
  char* line = new char[size + 1];
  std::memcpy(line, data, size);
  handsfree::AtBuffer buffer{line, static_cast<std::uint16_t>(size + 1), static_cast<std::uint16_t>(size), 0};
  handsfree::AtMessage message{};
  if (decode(&message, &buffer, context) == handsfree::AT_STATUS_DONE) {
    std::uint8_t kinds[handsfree::AT_MAX_INDICATORS];
    if (message.code == (handsfree::AT_CIND | handsfree::AT_FORM_TEST)) handsfree::HfAtMapIndicators(kinds, &message);
    char out[1024];
    handsfree::AtBuffer encoded{out, sizeof out, 0, 0};
    encode(&encoded, context, &message);
  }
  delete[] line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1023) return 0;  // the roles cut lines at 1024 bytes
  handsfree::AtParserContext context{};
  handsfree::HfAtInitContext(&context);
  RoundTrip(&handsfree::HfAtDecodeCommand, &handsfree::HfAtEncodeCommand, data, size, &context);
  RoundTrip(&handsfree::HfAtDecodeResult, &handsfree::HfAtEncodeResult, data, size, &context);
  return 0;
}
