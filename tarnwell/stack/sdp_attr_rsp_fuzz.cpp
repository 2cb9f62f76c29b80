// Records from a peer parsed into a discovery database: the parser must stay inside the data and
// the database, leave the database as it was when it refuses a record, and leave nothing that the
// accessors cannot walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_disc_fuzz_check.h"

using namespace tarnwell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the memory size, so that running out of room is reached too.
  if (size < 1) return 0;
  std::uint32_t len = SDP_DISC_DB_HEADER_SIZE + 64u * data[0];
  std::vector<std::uint8_t> block(len + sizeof(std::uint32_t));
  auto* db = reinterpret_cast<SDP_DISC_DB*>(block.data());
  if (!SDP_InitDiscoveryDb(db, len, 0, nullptr, 0, nullptr)) std::abort();
  const std::uint8_t addr[6] = {1, 2, 3, 4, 5, 6};

  const std::uint8_t* p = data + 1;
  const std::uint8_t* end = data + size;
  while (p < end) {
    std::vector<std::uint8_t> before(block.begin(), block.end());
    const std::uint8_t* next = attr_rsp(db, addr, p, end);
    if (!next) {
      if (std::memcmp(before.data(), block.data(), block.size()) != 0) std::abort();
      break;
    }
    if (next <= p || next > end) std::abort();
    p = next;
  }
  if (db->mem_free + (db->p_free_mem - SDP_DISC_DB_HEADER_SIZE) != db->mem_size) std::abort();
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec)) {
    SdpDiscCheckedWalk(db, SDP_DiscFirstAttr(db, rec), 0, 8);
    SDP_PROTOCOL_ELEM elem;
    SDP_RecFindProtocolElem(db, rec, 0x0003, &elem);
    UINT16 version = 0;
    SDP_RecFindProfileVersion(db, rec, 0x1101, &version);
  }
  SDP_DbFindServiceUuid16(db, 0x1101, nullptr);
  return 0;
}
