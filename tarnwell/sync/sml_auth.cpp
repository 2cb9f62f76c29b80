/*
 * Makes and checks SyncML authentication values out of MD5 and Base64. btsml_GenerateNextNonce
 * supplies a nonce, btsml_BuildCred turns a user, password and nonce into a credential, and
 * btsml_IsCredValid rebuilds that credential to compare it with a received one. btsml_GetSANDigest
 * covers a notification body with its own nested digest.
 */
#include "tarnwell/sync/sml_auth.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarnwell/sync/md5.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/syncml/base64.h"

namespace tarnwell {

namespace {

// User name and password together stay below this, as do the nonce and "user:password".
constexpr size_t kCredInputLimit = 79;
// Each text composed for a notification digest is cut to this many bytes.
constexpr size_t kSanTextLimit = 80;

// Base64 of bytes into out (room for `room` characters and the terminator).
bool Base64(const BYTE* in, UINT32 length, char* out, DWORD room) {
  DWORD size = room;
  return smltk_Base64Encode(out, &size, in, length) == SMLTK_OK;
}

// Base64 of the MD5 of a text: 24 characters.
bool Base64Md5(const char* text, size_t length, char out[25]) {
  BYTE digest[MD5_DIGEST_LEN];
  MD5_Digest(digest, reinterpret_cast<const BYTE*>(text), static_cast<UINT32>(length));
  return Base64(digest, MD5_DIGEST_LEN, out, 25);
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from where it got to. On false, out may be partly filled.
bool RandomBytes(BYTE* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = getrandom(out + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void btsml_GenerateNextNonce(char* nonce) {
  if (nonce == nullptr) return;
  BYTE seed[16] = {};
  if (!RandomBytes(seed, sizeof seed)) btsml_TraceError("BTSML: btsml_GenerateNextNonce() no random bytes");
  BYTE digest[MD5_DIGEST_LEN];
  MD5_Digest(digest, seed, sizeof seed);
  char text[128] = {};
  Base64(digest, MD5_DIGEST_LEN, text, sizeof text);
  // Only the first BTSML_NONCE_LEN characters of the Base64 text are kept, so the caller's buffer
  // needs BTSML_NONCE_LEN + 1 bytes.
  std::memcpy(nonce, text, BTSML_NONCE_LEN);
  nonce[BTSML_NONCE_LEN] = '\0';
  btsml_Trace("BTSML: btsml_GenerateNextNonce(%s)", nonce);
}

// Basic gives Base64(user:password). MD5 gives Base64(MD5(Base64(MD5(user:password)):nonce)). out
// needs BTSML_CRED_SIZE bytes and is emptied as soon as the pointers are checked, so the later
// refusals leave an empty string.
bool btsml_BuildCred(const char* user, const char* password, const char* nonce, bool md5, char* out) {
  if (user == nullptr || password == nullptr || out == nullptr) return false;
  out[0] = '\0';
  const size_t user_len = std::strlen(user);
  const size_t password_len = std::strlen(password);
  // Both lengths sum to at most 78, so with the colon and terminator the pair takes at most 80 of
  // the array's 81 bytes.
  if (user_len + password_len >= kCredInputLimit) return false;
  char pair[kCredInputLimit + 2];
  const int pair_len = std::snprintf(pair, sizeof pair, "%s:%s", user, password);
  if (!md5) return Base64(reinterpret_cast<const BYTE*>(pair), static_cast<UINT32>(pair_len), out, BTSML_CRED_SIZE);
  if (nonce == nullptr || nonce[0] == '\0') {
    btsml_TraceError("BTSML: auth-md5 but no nonce");
    return false;
  }
  // The pair counts with its colon: a 4-character user and a 6-character password make 11, which
  // leaves room for a nonce of up to 67.
  if (std::strlen(nonce) + static_cast<size_t>(pair_len) >= kCredInputLimit) return false;
  char inner[25];
  if (!Base64Md5(pair, static_cast<size_t>(pair_len), inner)) return false;
  char outer[25 + 1 + kCredInputLimit];
  const int outer_len = std::snprintf(outer, sizeof outer, "%s:%s", inner, nonce);
  BYTE digest[MD5_DIGEST_LEN];
  MD5_Digest(digest, reinterpret_cast<const BYTE*>(outer), static_cast<UINT32>(outer_len));
  return Base64(digest, MD5_DIGEST_LEN, out, BTSML_CRED_SIZE);
}

bool btsml_IsCredValid(const char* user, const char* password, const char* nonce, const char* received, bool md5) {
  char expected[BTSML_CRED_SIZE];
  // The order matters: expected is compared only after btsml_BuildCred has succeeded, because it
  // may be unset when that call returns false.
  const bool valid = received != nullptr && btsml_BuildCred(user, password, nonce, md5, expected) &&
                     std::strcmp(expected, received) == 0;
  btsml_Trace("BTSML: btsml_IsCredValid(%s) %s", md5 ? "md5" : "basic", valid ? "TRUE" : "FALSE");
  return valid;
}

// Computes MD5(A:nonce:B), where A is Base64(MD5(server_id:password)) and B is Base64(MD5(body)).
// A null pointer or an empty body returns false and leaves digest untouched.
bool btsml_GetSANDigest(const BYTE* body, UINT32 length, const char* server_id, const char* password,
                        const char* nonce, BYTE* digest) {
  const bool ok = body != nullptr && length != 0 && server_id != nullptr && password != nullptr &&
                  nonce != nullptr && digest != nullptr;
  if (ok) {
    char text[kSanTextLimit + 1];
    BYTE body_digest[MD5_DIGEST_LEN];
    MD5_Digest(body_digest, body, length);
    char b[25];
    Base64(body_digest, MD5_DIGEST_LEN, b, sizeof b);
    std::snprintf(text, sizeof text, "%s:%s", server_id, password);
    char a[25];
    // The length comes from strlen because snprintf returns what the uncut text would have needed,
    // which can exceed the buffer.
    Base64Md5(text, std::strlen(text), a);
    std::snprintf(text, sizeof text, "%s:%s:%s", a, nonce, b);
    MD5_Digest(digest, reinterpret_cast<const BYTE*>(text), static_cast<UINT32>(std::strlen(text)));
  }
  btsml_Trace("BTSML: btsml_GetSANDigest(%d) %s", static_cast<int>(length), ok ? "OK" : "FAIL");
  return ok;
}

}  // namespace tarnwell
