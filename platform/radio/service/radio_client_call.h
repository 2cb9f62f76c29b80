// One request of the client library whose answer has fields of its own: the answer's status,
// ERROR_INVALID_DATA when the answer is not what was expected; read takes the answer's fields.
#pragma once

#include "platform/radio/service/radio_client.h"

namespace platform::radio::service {

template <class Read>
DWORD CallAndRead(RadioClient& client, Request code, const FieldWriter& request, Read read) {
  Bytes reply;
  const DWORD status = client.Call(code, request.bytes(), &reply);
  if (status != ERROR_SUCCESS) return status;
  FieldReader in(reply);
  read(in);
  return in.Whole() ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

}  // namespace platform::radio::service
