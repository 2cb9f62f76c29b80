// The service list built from raw records of any bytes: each record the parser takes goes into a
// discovery database, the list is built from it with and without the verify step; every listed
// entry's attribute text has a length that fits its field, and the count never exceeds the room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/base/bytes.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/stack/sdp_disc_db.h"

using namespace tarnwell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
  // A small database, so that a full one is reached too.
  std::vector<BYTE> block(8192);
  auto* db = reinterpret_cast<SDP_DISC_DB*>(block.data());
  if (!SDP_InitDiscoveryDb(db, static_cast<UINT32>(block.size()), 0, nullptr, 0, nullptr)) std::abort();
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  while (p < end) {
    const std::uint8_t* next = attr_rsp(db, kPeer, p, end);
    if (!next) break;
    if (next <= p || next > end) std::abort();
    p = next;
  }
  constexpr LONG kRoom = 8;
  std::vector<LocalServiceState> list(kRoom);
  for (BOOL verify : {FALSE, TRUE}) {
    const LONG count = BtRdiListServices(db, kPeer, kRoom, list.data(), verify);
    if (count < 0 || count > kRoom) std::abort();
    for (LONG i = 0; i < count; ++i) {
      const BYTE* text = list[static_cast<std::size_t>(i)].bytes + LocalServiceState::kAttributes;
      if (platform::bytes::LoadU16Le(text) > LocalServiceState::kAttributesSize - 2) std::abort();
    }
  }
  return 0;
}
