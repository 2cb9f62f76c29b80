// Fuzzes the signalling parsers with what a peer may send: the commands of a C-frame, each fixed
// command's fields and the configuration options.
#include <cstddef>
#include <cstdint>

#include "platform/radio/host/l2cap_signals.h"

using namespace platform::radio;
using namespace platform::radio::l2cap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ParseSignals(ByteSpan(data, size), [](const Signal& s) {
    ReadConnectionRequest(s.data);
    ReadConnectionResponse(s.data);
    if (auto request = ReadConfigureRequest(s.data)) ParseOptions(request->options);
    if (auto response = ReadConfigureResponse(s.data)) ParseOptions(response->options);
    ReadDisconnectionRequest(s.data);
    ReadInformationRequest(s.data);
    ReadInformationResponse(s.data);
  });
  ParseOptions(ByteSpan(data, size));
  return 0;
}
