/*
 * Turns bytes into Base64 lines and back, working in groups of three bytes and four characters.
 * One alphabet serves both directions: the encoder indexes it, and a reverse table built from it
 * at compile time tells the decoder which characters count. Both functions keep their state in
 * locals, so one call does not affect the next.
 */
#include "application/library/quillet/mail_base64.h"

#include <array>

namespace quillet {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kGroupsPerLine = 19;

constexpr std::array<signed char, 256> MakeValues() {
  std::array<signed char, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return values;
}
constexpr auto kValues = MakeValues();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 * 78 / 76 + 4);
  int groups = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    std::uint32_t value = static_cast<unsigned char>(bytes[at]) << 16;
    if (left > 1) value |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (left > 2) value |= static_cast<unsigned char>(bytes[at + 2]);
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out.push_back(left > 1 ? kAlphabet[(value >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[value & 63] : '=');
    if (++groups == kGroupsPerLine) {
      out += "\r\n";
      groups = 0;
    }
  }
  // Added without a check for a line just ended, so 57 bytes give 76 characters and two line ends,
  // and empty input gives one.
  out += "\r\n";
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t value = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    value = (value << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(value >> 16));
      out.push_back(static_cast<char>(value >> 8));
      out.push_back(static_cast<char>(value));
      value = 0;
      count = 0;
    }
  }
  // A short last group still yields its whole bytes: two characters hold 12 bits and lose the low
  // 4, three hold 18 and lose 2.
  if (count == 2) out.push_back(static_cast<char>(value >> 4));
  if (count == 3) {
    out.push_back(static_cast<char>(value >> 10));
    out.push_back(static_cast<char>(value >> 2));
  }
  return out;
}

}  // namespace quillet
