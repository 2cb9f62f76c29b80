// The service's frames from a client, and the answers a client reads: parsed and walked field by
// field, as the two sides do, on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "platform/radio/service/service_frame.h"

using namespace platform::radio::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::radio::ByteSpan body(data, size);
  if (auto request = ParseRequest(body)) {
    FieldReader in(request->payload);
    while (in.ok() && !in.AtEnd()) {
      switch (in.U8() % 5) {
        case 0: in.Addr(); break;
        case 1: in.Text(); break;
        case 2: in.Run(); break;
        case 3: in.U32Le(); break;
        default: in.U16Le(); break;
      }
    }
    (void)in.Whole();
  }
  if (auto answer = ParseAnswer(body)) {
    const auto frame = MakeAnswer(answer->status, answer->payload);
    auto again = ParseAnswer(platform::radio::ByteSpan(frame).subspan(4));
    if (!again || again->status != answer->status) __builtin_trap();
  }
  return 0;
}
