// Feeds arbitrary SDUs to the frame parser and the multiplexer-command parsers, as a broken or
// hostile peer would send them: each must answer or refuse, never read outside its input.
#include <cstddef>
#include <cstdint>

#include "platform/radio/rfcomm/frame.h"
#include "platform/radio/rfcomm/mux_command.h"

using namespace platform::radio;
using namespace platform::radio::rfcomm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan input(data, size);
  auto frame = ParseFrame(input);
  // Whatever parses as a frame is also tried as control messages, and what parses encodes back.
  ByteSpan info = frame ? frame->info : input;
  if (frame) {
    const Bytes again = EncodeFrame(*frame);
    if (ParseFrame(again) == std::nullopt) __builtin_trap();
  }
  if (auto messages = ParseMuxMessages(info)) {
    for (const MuxMessage& m : *messages) {
      if (auto pn = ParameterNegotiation::Parse(m.value)) (void)pn->Encode();
      if (auto msc = ModemStatus::Parse(m.value)) (void)msc->Encode();
      if (auto rls = LineStatus::Parse(m.value)) (void)rls->Encode();
      if (auto rpn = PortNegotiation::Parse(m.value)) (void)rpn->Encode();
      (void)EncodeNonSupported(m);
    }
  }
  return 0;
}
