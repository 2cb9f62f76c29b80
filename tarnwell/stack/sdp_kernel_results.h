// Reading the results of a search that the stack driver ran into a discovery database: records
// one by one by cookie, each record's attributes and the members of its sequences by cookie.
#pragma once

#include <functional>

#include "tarnwell/stack/sdp_types.h"

namespace tarnwell {

// One request to the stack driver: its function, the request block and an answer buffer of the
// SDP answer size; *returned gets the answer's length. FALSE when the request failed (the last
// error says why).
using SdpDriverAsk = std::function<BOOL(DWORD function, const void* in, DWORD inSize, UINT8* out, DWORD* returned)>;

// Every record gets at least this much record memory, and needs it free before it is read.
inline constexpr UINT32 SDP_KERNEL_REC_SPACE = 512;
// Members nested deeper than this drop their record.
inline constexpr int SDP_KERNEL_MAX_NESTING = 5;

// Reads the results of the search in slot `index` into the database, each record with the
// address bd_addr. A record whose answers do not hold together (short answers, lengths past the
// answer, nesting too deep) is left out whole; a record that duplicates an earlier one replaces
// it or is dropped. FALSE when a request fails or the memory runs out.
BOOL sdp_read_kernel_results(SDP_DISC_DB* p_db, UINT16 index, const BYTE* bd_addr, const SdpDriverAsk& ask);

}  // namespace tarnwell
