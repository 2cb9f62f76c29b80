// Responses from a peer to the SDP client: the parameter parsers of both response kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/radio/sdp/sdp_pdu.h"

using namespace platform::radio::sdp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSpan input(data, size);
  if (auto search = ParseSearchResponse(input)) {
    if (search->continuation.size() > kMaxContinuationBytes || search->handles.size() > search->totalRecords) {
      std::abort();
    }
  }
  if (auto attributes = ParseAttributeResponse(input)) {
    if (attributes->continuation.size() > kMaxContinuationBytes || attributes->listBytes.size() > size) std::abort();
    ParseWholeElement(attributes->listBytes);
  }
  return 0;
}
