// Test support for the OBEX engine without a radio: a transport that records what is sent, in
// pieces (and may act on each, as a peer answering at once would), and a log of connection events.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "application/library/ftp/obex/obex_connection.h"

namespace lorrin::testing {

// A role context back to its state at load.
template <class Context>
void Renew(Context& context) {
  context.~Context();
  new (&context) Context{};
}

struct RecordingTransport {
  std::uint16_t frame = 2043;
  std::uint16_t send_result = 2;
  int closes = 0;
  std::vector<std::vector<std::uint8_t>> pieces;
  std::function<void()> on_send;  // called with each piece recorded, before Send returns

  static RecordingTransport*& Current() {
    static RecordingTransport* current = nullptr;
    return current;
  }
  static int IsConnected(std::uintptr_t) { return 1; }
  static int Close(std::uintptr_t) {
    ++Current()->closes;
    return 2;
  }
  static std::uint16_t FrameSize(std::uintptr_t) { return Current()->frame; }
  static std::uint16_t Send(std::uintptr_t, const std::uint8_t* data, std::uint16_t length) {
    Current()->pieces.emplace_back(data, data + length);
    if (Current()->on_send) Current()->on_send();
    return Current()->send_result;
  }

  RecordingTransport() { Current() = this; }
  ~RecordingTransport() { Current() = nullptr; }

  OBEX_TRANSPORT* Object() { return &object; }
  // Every piece sent so far, joined, and forgotten.
  std::vector<std::uint8_t> TakeBytes() {
    std::vector<std::uint8_t> all;
    for (auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    pieces.clear();
    return all;
  }

  const OBEX_TRANSPORT_OPS ops = {&IsConnected, &Close, &FrameSize, &Send};
  OBEX_TRANSPORT object = {&ops, 1};
};

}  // namespace lorrin::testing
