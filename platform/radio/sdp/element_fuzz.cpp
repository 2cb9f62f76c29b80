// Data elements from a peer: whatever parses must encode and parse back to the same element, and
// the walker must agree with the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/radio/sdp/data_element.h"

using namespace platform::radio::sdp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSpan input(data, size);
  std::size_t used = 0;
  auto element = ParseElement(input, &used);
  auto walked = WalkElement(input, [](const Uuid&) {});
  if (element.has_value() != walked.has_value()) std::abort();
  if (!element) return 0;
  if (*walked != used) std::abort();
  auto again = ParseWholeElement(Encode(*element));
  if (!again || !(*again == *element)) std::abort();
  AttributesOf(*element);
  return 0;
}
