// What the processes of a machine and their desktop service say to each other over the service's
// Unix socket: length-prefixed frames, every field little-endian, one frame layout for every kind
// (unused fields are 0), so that one decoder checks them all.
//
// A process says Hello once; then it adds and removes its windows, looks windows up (Check names
// a window's process) and broadcasts messages. The service hands a broadcast to every process
// (DeliverBroadcast), which answers a sent one with Answer; the service then replies to the
// sender. Every request with an id gets exactly one Reply, also when a receiver went away.
//
// Two processes speak the same frames straight to each other (peer_links.h): the connecting one
// says Hello, then either side posts (Post) and sends (Send) to the other's windows, and each gets
// exactly one Reply (flags = Windows error, value = the result).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::user::desktop {

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr char kSocketName[] = "desktop.sock";
inline constexpr char kFolderName[] = "desktop";

// Limits that a frame from a peer must keep; a peer that breaks them is dropped.
inline constexpr std::size_t kMaxPayload = 64u << 20;
inline constexpr std::size_t kMaxTextUnits = 32768;
inline constexpr std::size_t kMaxResults = 65536;
inline constexpr std::size_t kMaxFrame = kMaxPayload + 2 * 2 * kMaxTextUnits + 8 * kMaxResults + 256;

enum class FrameType : std::uint8_t {
  // Process to service.
  kHello = 1,          // value: protocol version
  kAddWindow = 2,      // id, thread, flags (kMessageOnly), className, title, hwnd (0: a new one;
                       // else the handle the window had with an earlier service) -> Reply value = hwnd
  kRemoveWindow = 3,   // hwnd
  kFind = 4,           // id, className and title when given -> Reply value = hwnd or 0
  kPost = 5,           // (process to process) id, hwnd, message, wParam, lParam -> Reply
  kSend = 6,           // (process to process) id, hwnd, message, wParam, lParam, payload -> Reply
                       // value = result
  kBroadcast = 7,      // id, flags (kSendMode, kNotification), message ... -> Reply results
  kAnswer = 8,         // id (of a DeliverSend or DeliverBroadcast), value, results
  kCheck = 9,          // id, hwnd -> Reply value = owner thread, lParam = owner pid
  // Service to process.
  kWelcome = 101,
  kReply = 102,        // id, flags = Windows error (0 for success), value, results
  kDeliverBroadcast = 105,  // id (0: post, no answer), flags, message, wParam, lParam, payload,
                            // value = sender pid
};
// The sender pid of a delivery is the one the service read from the sender's socket, never one
// the sender wrote, as a process takes the pid of a peer from the peer's socket: a receiver can
// tell its own messages from another process's.

inline constexpr std::uint32_t kMessageOnly = 1;     // AddWindow: not reached by Find or broadcasts
inline constexpr std::uint32_t kSendMode = 1;        // Broadcast: send and collect the answers
inline constexpr std::uint32_t kNotification = 2;    // Broadcast: the receiver picks the windows

// How lParam travels when it points at a record.
enum class PayloadKind : std::uint8_t {
  kNone = 0,      // lParam is a number
  kCopyData = 1,  // WM_COPYDATA: payloadData = dwData, payload = the lpData bytes
  kBlock = 2,     // a self-sized record (a device-change header): payload = its bytes
};

struct Frame {
  FrameType type = FrameType::kHello;
  std::uint64_t id = 0;
  std::uint64_t hwnd = 0;
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::uint64_t lParam = 0;
  std::uint32_t thread = 0;
  std::uint32_t flags = 0;
  std::uint64_t value = 0;
  PayloadKind payloadKind = PayloadKind::kNone;
  std::uint64_t payloadData = 0;
  std::vector<std::uint8_t> payload;
  std::optional<std::u16string> className;
  std::optional<std::u16string> title;
  std::vector<std::uint64_t> results;
};

// The frame with its 4-byte length in front.
std::vector<std::uint8_t> EncodeFrame(const Frame& frame);
// One frame's body (without the length); false for anything malformed or beyond the limits.
bool DecodeFrame(std::span<const std::uint8_t> body, Frame* frame);

// Collects bytes from a stream and cuts them into frames.
class FrameStream {
 public:
  void Append(const std::uint8_t* data, std::size_t size) { buffer_.insert(buffer_.end(), data, data + size); }
  // True with the next frame; false when more bytes are needed, or with *bad set when the stream
  // holds something that is not a frame.
  bool Next(Frame* frame, bool* bad);

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
};

}  // namespace platform::user::desktop
