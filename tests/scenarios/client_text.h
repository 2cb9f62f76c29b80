// Values as the automation client prints and reads them: a service class's GUID, the bytes of its
// hex text, and the byte array of a call's result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace scenarios {

// A service class's GUID on the base UUID as the client prints and reads it (its in-memory layout).
inline std::string ClassGuidHex(std::uint16_t serviceClass) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x:%02x", serviceClass & 0xFF, serviceClass >> 8);
  return std::string(text) + ":00:00:00:00:00:10:80:00:00:80:5f:9b:34:fb";
}

// The bytes of the client's hex text (aa:bb:..).
inline std::vector<std::uint8_t> HexToBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 2 <= text.size(); i += 3)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The byte array of an answer's "result=bytesN[=aa:bb:..]"; nullopt when the answer has none or
// its length does not match.
inline std::optional<std::vector<std::uint8_t>> ResultBytes(const std::string& answer) {
  const std::string head = "result=bytes";
  const std::size_t at = answer.find(head);
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = at + head.size();
  while (end < answer.size() && answer[end] >= '0' && answer[end] <= '9') ++end;
  if (end == at + head.size()) return std::nullopt;
  const std::size_t length = std::stoul(answer.substr(at + head.size(), end - at - head.size()));
  std::vector<std::uint8_t> bytes;
  if (end < answer.size() && answer[end] == '=') {
    const std::size_t space = answer.find(' ', end);
    bytes = HexToBytes(answer.substr(end + 1, space == std::string::npos ? std::string::npos : space - end - 1));
  }
  if (bytes.size() != length) return std::nullopt;
  return bytes;
}

}  // namespace scenarios
