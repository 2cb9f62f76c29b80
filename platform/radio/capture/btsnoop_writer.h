// A btsnoop capture of one controller's HCI traffic (version 1, datalink 1002: HCI over H4, each
// packet with its H4 type byte), readable by btmon -r and tshark -r. Each packet is written with
// its direction and the platform's calendar time, in one write per packet, so that a capture is
// whole up to the last packet even when the process dies. Secrets that cross HCI (link keys and
// PINs) are blanked in the file, their lengths kept; the file is readable by its owner only.
// Calls may come from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>

namespace platform::radio::capture {

enum class Direction : std::uint8_t {
  kSent,      // host to controller
  kReceived,  // controller to host
};

class BtsnoopWriter {
 public:
  BtsnoopWriter() = default;
  ~BtsnoopWriter();
  BtsnoopWriter(const BtsnoopWriter&) = delete;
  BtsnoopWriter& operator=(const BtsnoopWriter&) = delete;

  // Creates (or empties) the file and writes the header; closes a capture already open first.
  bool Open(const std::filesystem::path& path);
  // One H4 packet, type byte first. False when no capture is open or the write failed.
  bool Write(Direction direction, std::span<const std::uint8_t> h4Packet);
  void Close();
  bool IsOpen() const;

 private:
  mutable std::mutex lock_;
  int fd_ = -1;
};

}  // namespace platform::radio::capture
