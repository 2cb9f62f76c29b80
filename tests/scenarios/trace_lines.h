// The stack server's trace lines as a scenario test sees them: the server's datagrams on a loopback
// address of the test's own, gathered on a thread and waited for on the real clock; and an
// address, a service class's GUID and an event's arguments as the automation client prints and
// reads them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/radio/air/bd_addr.h"
#include "platform/registry/registry.h"
#include "tarnwell/stack/udp_listener.h"

namespace scenarios {

inline constexpr auto kTraceWait = std::chrono::seconds(60);

// The server's trace lines, gathered from its datagrams on a thread of their own.
class TraceLines {
 public:
  static constexpr int kTraceHeader = 8;

  TraceLines() : listener_(37926) {
    reader_ = std::thread([this] {
      while (!stop_) {
        auto datagram = listener_.Receive(100);
        if (!datagram || datagram->size() < kTraceHeader) continue;
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(datagram->substr(kTraceHeader));
        changed_.notify_all();
      }
    });
  }
  ~TraceLines() {
    stop_ = true;
    reader_.join();
  }
  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;

  bool ok() const { return listener_.ok(); }
  // Sends the machine's trace here.
  bool Direct() const {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    const DWORD address = listener_.address();
    const bool set = RegSetValueExA(key, "LogIpAddr", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&address),
                                    sizeof address) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
  }
  // Waits until a line starting with the text has come.
  bool WaitFor(const std::string& start) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kTraceWait, [&] { return Has(start); });
  }
  // Waits until the line has come (a line break after it aside).
  bool WaitForLine(const std::string& line) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kTraceWait, [&] { return Has(line, true); });
  }
  bool Seen(const std::string& start) {
    std::lock_guard<std::mutex> guard(lock_);
    return Has(start);
  }
  // How many lines so far start with the text.
  std::size_t Count(const std::string& start) {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t count = 0;
    for (const auto& line : lines_)
      if (line.rfind(start, 0) == 0) ++count;
    return count;
  }
  // Forgets the lines so far: a run that starts another server waits for that server's lines.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }
  // The lines in order, for a failure's message.
  std::string All() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
  }

 private:
  bool Has(const std::string& start, bool whole = false) const {
    for (const auto& line : lines_)
      if (line.rfind(start, 0) == 0 && (!whole || line.find_first_not_of("\r\n", start.size()) == std::string::npos))
        return true;
    return false;
  }

  tarnwell::testing::UdpListener listener_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A service class's GUID on the base UUID as the client prints and reads it (its in-memory layout).
inline std::string ClassGuidHex(std::uint16_t serviceClass) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x:%02x", serviceClass & 0xFF, serviceClass >> 8);
  return std::string(text) + ":00:00:00:00:00:10:80:00:00:80:5f:9b:34:fb";
}

// The arguments of an event's line, as the client prints them (byte arrays hold no commas).
inline std::vector<std::string> EventArgs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
    fields.push_back(line.substr(start, comma - start));
  fields.push_back(line.substr(start));
  return fields;
}

// Hex text of bytes as the automation client prints and reads a byte array (aa:bb:...).
inline std::string HexOf(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", bytes[i]);
    text += part;
  }
  return text;
}

// Hex text of a name's bytes, as the automation client prints a byte array.
inline std::string HexText(const std::string& text) {
  return HexOf(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
inline std::string HexBytes(const platform::hci::BdAddr& address) {
  return HexOf(address.bytes.data(), address.bytes.size());
}

}  // namespace scenarios
