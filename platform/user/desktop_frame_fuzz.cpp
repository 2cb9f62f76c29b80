// Frames from a process, as the desktop service and each process read them.
#include <cstddef>
#include <cstdint>

#include "platform/user/desktop_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::user::desktop::FrameStream stream;
  stream.Append(data, size);
  platform::user::desktop::Frame frame;
  bool bad = false;
  while (stream.Next(&frame, &bad)) {
    const auto encoded = platform::user::desktop::EncodeFrame(frame);
    platform::user::desktop::Frame again;
    if (!platform::user::desktop::DecodeFrame({encoded.data() + 4, encoded.size() - 4}, &again)) __builtin_trap();
  }
  return 0;
}
