// A search's results read from a stack driver whose answers are scripted by the input: the reader
// must stay inside the answers and the database, keep the database's memory accounted for, and
// leave nothing that the accessors cannot walk, whatever cookies and lengths the driver gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/errors.h"
#include "platform/radio/drivers/kestra_codes.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_disc_fuzz_check.h"
#include "tarnwell/stack/sdp_kernel_results.h"

using namespace tarnwell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the memory size; then each answer is a length byte (in units of 4
  // bytes) followed by that many bytes of the answer. The driver fails once the input ends.
  if (size < 1) return 0;
  const std::uint32_t len = SDP_DISC_DB_HEADER_SIZE + 128u * data[0];
  std::vector<std::uint8_t> block(len);
  auto* db = reinterpret_cast<SDP_DISC_DB*>(block.data());
  if (!SDP_InitDiscoveryDb(db, len, 0, nullptr, 0, nullptr)) std::abort();
  const std::uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
  std::size_t at = 1;
  SdpDriverAsk ask = [&](DWORD, const void*, DWORD, UINT8* out, DWORD* returned) -> BOOL {
    if (at >= size) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    std::size_t answer = 4u * data[at++];
    if (answer > platform::radio::drivers::sdp_block::kAnswerSize) answer = platform::radio::drivers::sdp_block::kAnswerSize;
    std::memset(out, 0, platform::radio::drivers::sdp_block::kAnswerSize);
    const std::size_t have = std::min(answer, size - at);
    std::memcpy(out, data + at, have);
    at += have;
    *returned = static_cast<DWORD>(answer);
    return TRUE;
  };
  sdp_read_kernel_results(db, 0, addr, ask);
  if (db->mem_free + (db->p_free_mem - SDP_DISC_DB_HEADER_SIZE) != db->mem_size) std::abort();
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec)) {
    SdpDiscCheckedWalk(db, SDP_DiscFirstAttr(db, rec), 0, SDP_KERNEL_MAX_NESTING);
    SDP_PROTOCOL_ELEM elem;
    SDP_RecFindProtocolElem(db, rec, 0x0003, &elem);
  }
  SDP_DbFindServiceUuid16(db, 0x1101, nullptr);
  return 0;
}
