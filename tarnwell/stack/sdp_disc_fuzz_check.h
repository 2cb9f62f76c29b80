// The fuzz targets' check of a filled discovery database: every attribute and member reachable
// from a list lies inside the memory in use, nested no deeper than allowed; aborts otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tarnwell/stack/sdp_disc_db.h"

namespace tarnwell {

// Counts the attributes under a list, members included.
inline std::size_t SdpDiscCheckedWalk(SDP_DISC_DB* db, SDP_DISC_ATTR* attr, int depth, int max_depth) {
  std::size_t n = 0;
  for (; attr; attr = SDP_DiscNextAttr(db, attr)) {
    auto off = static_cast<std::uint32_t>(reinterpret_cast<std::uint8_t*>(attr) - reinterpret_cast<std::uint8_t*>(db));
    if (off + sizeof(SDP_DISC_ATTR) > db->p_free_mem || depth > max_depth) std::abort();
    ++n;
    if (SDP_DISC_ATTR* m = SDP_DiscFirstMember(db, attr)) n += SdpDiscCheckedWalk(db, m, depth + 1, max_depth);
  }
  return n;
}

}  // namespace tarnwell
