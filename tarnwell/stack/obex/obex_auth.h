// The digests of OBEX authentication: the answer to a challenge is MD5 of the challenge's nonce,
// a colon and the password; a response carries it in triplet tag 0.
#pragma once

#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

// Triplet tags of the Authentication Challenge and Authentication Response headers.
inline constexpr UINT8 OBEX_AUTH_TAG_NONCE = 0;        // challenge: the 16-byte nonce
inline constexpr UINT8 OBEX_AUTH_TAG_OPTIONS = 1;      // challenge: bit 0 user id wanted, bit 1 read only
inline constexpr UINT8 OBEX_AUTH_TAG_REALM = 2;        // challenge: character set, then the text
inline constexpr UINT8 OBEX_AUTH_TAG_DIGEST = 0;       // response: the 16-byte request digest
inline constexpr UINT8 OBEX_AUTH_TAG_USER_ID = 1;      // response: the user id
inline constexpr UINT8 OBEX_AUTH_TAG_RSP_NONCE = 2;    // response: the nonce answered
inline constexpr int OBEX_AUTH_NONCE_LEN = 16;
inline constexpr int OBEX_AUTH_DIGEST_LEN = 16;

// MD5 of the nonce, ':' and the password bytes.
void obex_auth_digest(const BYTE* p_nonce, const BYTE* p_password, UINT32 password_len, BYTE* p_digest);

// True when the set carries an Authentication Response with a digest triplet (tag 0, 16 bytes)
// equal to the expected one.
BOOLEAN OAPP_CheckAuthResponse(const tOBEX_HEADERS* p_hdrs, const BYTE* p_expected);

}  // namespace tarnwell
