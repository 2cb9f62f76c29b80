// MD5 (RFC 1321) of a buffer in one call, for the SyncML authentication values and the OBEX
// authentication digests.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr int MD5_DIGEST_LEN = 16;

void MD5_Digest(BYTE* p_digest, const BYTE* p_data, UINT32 len);

}  // namespace tarnwell
