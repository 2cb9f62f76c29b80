// Settings of one stack's RFCOMM layer: sizes and time-outs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::radio::rfcomm {

struct Options {
  // The L2CAP MTU asked for the multiplexer's channels (incoming and outgoing). 4080 bytes and the
  // L2CAP header fill four ACL packets of the usual 1021-byte controller buffers (3-DH5), so a
  // full frame takes no fifth buffer for its last few bytes.
  std::uint16_t l2capMtu = 4080;
  // Frames each port lets the peer have in flight to it (the credits it keeps granted).
  std::uint8_t receiveCredits = 32;
  // A port stops taking writes while the multiplexer's channel holds this many unsent bytes.
  std::size_t transmitLimit = 64 * 1024;
  // Without credit-based flow: received bytes held before the port asks the peer to stop (MSC FC).
  std::size_t receiveLimit = 64 * 1024;
  // Answers to SABM and DISC (T1), to SABM of a DLC (the peer may authenticate first), and to
  // multiplexer commands (T2).
  std::uint32_t answerMs = 20000;
  std::uint32_t dlcAnswerMs = 60000;
  std::uint32_t commandAnswerMs = 20000;
  // How long a multiplexer stays up without DLCs before it is closed.
  std::uint32_t idleMs = 2000;
};

}  // namespace platform::radio::rfcomm
