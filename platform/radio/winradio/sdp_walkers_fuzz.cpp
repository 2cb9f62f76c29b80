// The SDP walkers over any bytes: the attributes of a record and, recursively, the members of
// each container value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/radio/winradio/sdp_walkers.h"

namespace {

void WalkContainer(LPBYTE stream, ULONG size, int depth) {
  SDP_ELEMENT_DATA whole{};
  if (depth > 20 || DuridododSdpGetElementData(stream, size, &whole) != ERROR_SUCCESS) return;
  LPBYTE at = whole.data.sequence.value;  // the first member
  HDURIDODOD_CONTAINER_ELEMENT element = nullptr;
  SDP_ELEMENT_DATA data{};
  while (DuridododSdpGetContainerElementData(stream, size, &element, &data) == ERROR_SUCCESS) {
    LPBYTE next = static_cast<LPBYTE>(element);
    if (data.type == SDP_TYPE_SEQUENCE || data.type == SDP_TYPE_ALTERNATIVE)
      WalkContainer(at, static_cast<ULONG>(next - at), depth + 1);
    at = next;
  }
}

BOOL OnAttribute(ULONG, LPBYTE value, ULONG size, LPVOID) {
  SDP_ELEMENT_DATA data{};
  if (DuridododSdpGetElementData(value, size, &data) == ERROR_SUCCESS &&
      (data.type == SDP_TYPE_SEQUENCE || data.type == SDP_TYPE_ALTERNATIVE))
    WalkContainer(value, size, 0);
  return TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<BYTE> copy(data, data + size);  // exactly as long as the input, so reads past it are caught
  DuridododSdpEnumAttributes(copy.data(), static_cast<ULONG>(copy.size()), &OnAttribute, nullptr);
  return 0;
}
