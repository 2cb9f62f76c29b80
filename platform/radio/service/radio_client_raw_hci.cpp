// Request 285: an HCI command passed to the controller as it is.
#include "platform/radio/service/radio_client_call.h"

namespace platform::radio::service {

DWORD RadioClient::RawHciCommand(std::uint16_t opcode, ByteSpan params, std::uint8_t* eventCode, Bytes* eventParams) {
  FieldWriter request;
  request.U16(opcode).Run(params);
  return CallAndRead(*this, Request::kRawHciCommand, request, [&](FieldReader& in) {
    *eventCode = in.U8();
    *eventParams = in.Run();
  });
}

}  // namespace platform::radio::service
