// Test support: the eSCO parameter record the audio gateway passes (8000 bytes/s each way, at most
// 10 ms latency, voice setting 0x0060, retransmission for power), with the packet types a test
// chooses.
#pragma once

#include "tarnwell/stack/btm_link_commands.h"

namespace tarnwell::testing {

inline tBTM_ESCO_PARAMS EscoRecord(UINT16 packetTypes) {
  tBTM_ESCO_PARAMS esco;
  esco.tx_bw = 8000;
  esco.rx_bw = 8000;
  esco.max_latency = 10;
  esco.voice_contfmt = 0x0060;
  esco.packet_types = packetTypes;
  esco.retrans_effort = 1;
  return esco;
}

}  // namespace tarnwell::testing
