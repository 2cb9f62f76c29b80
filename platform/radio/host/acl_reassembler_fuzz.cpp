// Fuzzes the ACL reassembler: the input is a run of fragments, each a handle byte, a boundary
// byte, a length byte and that many bytes (cut at the end of the input).
#include <cstddef>
#include <cstdint>

#include "platform/radio/host/acl_reassembler.h"

using namespace platform::radio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AclReassembler reassembler([](std::uint16_t, ByteSpan packet) {
    // A packet handed on is exactly whole.
    if (packet.size() < kL2capHeader || packet.size() != kL2capHeader + (packet[0] | packet[1] << 8))
      __builtin_trap();
  });
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint16_t handle = data[at] & 0x03;
    const std::uint8_t boundary = data[at + 1] & 0x03;
    std::size_t length = data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    if (handle == 3) {
      reassembler.Forget(0);
    } else {
      reassembler.Feed(handle, boundary, ByteSpan(data + at, length));
    }
    at += length;
  }
  return 0;
}
