#include "tarnwell/stack/obex/obex_auth.h"

#include <cstring>
#include <vector>

#include "tarnwell/sync/md5.h"

namespace tarnwell {

void obex_auth_digest(const BYTE* p_nonce, const BYTE* p_password, UINT32 password_len, BYTE* p_digest) {
  std::vector<BYTE> input(OBEX_AUTH_NONCE_LEN + 1 + password_len);
  std::memcpy(input.data(), p_nonce, OBEX_AUTH_NONCE_LEN);
  input[OBEX_AUTH_NONCE_LEN] = ':';
  if (password_len > 0) std::memcpy(input.data() + OBEX_AUTH_NONCE_LEN + 1, p_password, password_len);
  MD5_Digest(p_digest, input.data(), static_cast<UINT32>(input.size()));
  // The input held the password.
  volatile BYTE* p_wipe = input.data();
  for (std::size_t i = 0; i < input.size(); ++i) p_wipe[i] = 0;
}

BOOLEAN OAPP_CheckAuthResponse(const tOBEX_HEADERS* p_hdrs, const BYTE* p_expected) {
  if (p_hdrs == nullptr || p_expected == nullptr || !(p_hdrs->flags & OBEX_HF_AUTH_RESPONSE)) return FALSE;
  const UINT32 count = p_hdrs->auth_response_count < OBEX_MAX_AUTH_TRIPLETS ? p_hdrs->auth_response_count
                                                                            : OBEX_MAX_AUTH_TRIPLETS;
  for (UINT32 i = 0; i < count; ++i) {
    const tOBEX_TRIPLET& t = p_hdrs->auth_response[i];
    if (t.tag != OBEX_AUTH_TAG_DIGEST || t.len != OBEX_AUTH_DIGEST_LEN || t.p_value == nullptr) continue;
    // Every byte is compared, so that the time taken tells nothing about the expected digest.
    BYTE diff = 0;
    for (int k = 0; k < OBEX_AUTH_DIGEST_LEN; ++k) diff = static_cast<BYTE>(diff | (t.p_value[k] ^ p_expected[k]));
    if (diff == 0) return TRUE;
  }
  return FALSE;
}

}  // namespace tarnwell
