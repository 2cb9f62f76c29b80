// The RFCOMM channel of a device's service record, as a radio's SDP search finds it: for the
// scenarios and benchmarks that connect to a channel the server allocated itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/radio/air/bd_addr.h"
#include "platform/radio/sdp/sdp_pdu.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/radio/service/radio_client.h"
#include "platform/testing/poll_until.h"

namespace scenarios {

// The channel of the first record of `serviceClass` that a search from `radio` finds on `device`
// (its protocol list's RFCOMM UUID 19 00 03, then 08 CH), searched again until one comes; 0 when
// none came within `timeoutMs`.
inline std::uint8_t RecordChannel(platform::radio::service::RadioClient& radio, const platform::hci::BdAddr& device,
                                  const platform::radio::sdp::Uuid& serviceClass, DWORD timeoutMs) {
  constexpr std::array<std::uint8_t, 4> kRfcomm = {0x19, 0x00, 0x03, 0x08};
  std::uint8_t channel = 0;
  platform::testing::PollUntil(
      [&] {
        std::uint8_t status = 0xFF;
        std::vector<std::uint8_t> raw;
        if (radio.SdpSearchAttributes(device, {serviceClass}, {platform::radio::sdp::kAllAttributes}, &status, &raw) !=
            ERROR_SUCCESS)
          return false;
        const auto at = std::search(raw.begin(), raw.end(), kRfcomm.begin(), kRfcomm.end());
        if (at != raw.end() && at + 4 < raw.end()) channel = at[4];
        return channel != 0;
      },
      timeoutMs, 50);
  return channel;
}

}  // namespace scenarios
