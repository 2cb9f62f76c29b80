#include "platform/processes/startup_record.h"

#include <cstdio>

#include "platform/base/text.h"

namespace platform::processes {

namespace {

// Fields are "key=value" joined by '&'; values are UTF-8 with every byte outside a plain set as
// %XX.
std::string Escape(std::u16string_view value) {
  std::string out;
  for (unsigned char c : text::Utf16ToUtf8(value)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '\\' || c == ':';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::u16string> Unescape(std::string_view value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      bytes += value[i];
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = HexDigit(value[i + 1]), low = HexDigit(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return text::Utf8ToUtf16Strict(bytes);
}

}  // namespace

std::string EncodeStartupRecord(const StartupRecord& record) {
  std::string out = "cmd=" + Escape(record.commandLine) + "&module=" + Escape(record.modulePath) +
                    "&cwd=" + Escape(record.currentDirectory);
  if (record.showWindow) out += "&show=" + std::to_string(*record.showWindow);
  for (const auto& [name, value] : record.environment) out += "&env=" + Escape(name + u"=" + value);
  return out;
}

std::optional<StartupRecord> DecodeStartupRecord(std::string_view text) {
  StartupRecord record;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view field = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const auto eq = field.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = field.substr(0, eq);
    auto value = Unescape(field.substr(eq + 1));
    if (!value) return std::nullopt;
    if (key == "cmd") {
      record.commandLine = std::move(*value);
    } else if (key == "module") {
      record.modulePath = std::move(*value);
    } else if (key == "cwd") {
      record.currentDirectory = std::move(*value);
    } else if (key == "show") {
      unsigned show = 0;
      if (value->empty() || value->size() > 5) return std::nullopt;
      for (char16_t c : *value) {
        if (c < u'0' || c > u'9') return std::nullopt;
        show = show * 10 + static_cast<unsigned>(c - u'0');
      }
      if (show > 0xFFFF) return std::nullopt;
      record.showWindow = static_cast<WORD>(show);
    } else if (key == "env") {
      const auto split = value->find(u'=', 1);
      if (split == std::u16string::npos) return std::nullopt;
      record.environment.emplace_back(value->substr(0, split), value->substr(split + 1));
    }
  }
  return record;
}

}  // namespace platform::processes
