// The SDP records a radio capture carries, as tshark's SDP dissector reads them from the answers
// to service searches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/radio/capture/capture_decoders.h"

namespace scenarios {

// The records in the capture's SDP answers: by record handle, each attribute's id and the data
// element of its value as plain lowercase hex (tshark's raw bytes of the fields
// btsdp.service_attribute.attribute and .value). A record is known by its handle attribute, 0x0000.
inline std::map<std::uint32_t, std::map<std::uint16_t, std::string>> TsharkSdpRecords(
    const std::filesystem::path& capture) {
  namespace capture_tools = platform::radio::capture;
  const auto [json, status] = capture_tools::RunCommand("tshark -n -2 -r '" + capture.string() +
                                                        "' -Y btsdp.service_attribute -T json -x 2>/dev/null");
  EXPECT_EQ(status, 0);
  const auto lines = capture_tools::Lines(json);
  auto hexAfter = [&](std::size_t i) {
    if (i + 1 >= lines.size()) return std::string();
    const std::string& line = lines[i + 1];
    const std::size_t open = line.find('"'), close = line.rfind('"');
    return open == std::string::npos || close <= open ? std::string() : line.substr(open + 1, close - open - 1);
  };
  std::map<std::uint32_t, std::map<std::uint16_t, std::string>> records;
  std::map<std::uint16_t, std::string>* record = nullptr;
  std::optional<std::uint16_t> id;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("\"btsdp.service_attribute.attribute_raw\"") != std::string::npos) {
      const std::string hex = hexAfter(i);  // 09 and the 16-bit id
      id = hex.size() == 6 ? std::optional<std::uint16_t>(std::stoul(hex.substr(2), nullptr, 16)) : std::nullopt;
    } else if (lines[i].find("\"btsdp.service_attribute.value_raw\"") != std::string::npos && id) {
      const std::string hex = hexAfter(i);
      if (*id == 0x0000 && hex.size() == 10) record = &records[std::stoul(hex.substr(2), nullptr, 16)];  // 0a, handle
      if (record) (*record)[*id] = hex;
      id.reset();
    }
  }
  return records;
}

}  // namespace scenarios
