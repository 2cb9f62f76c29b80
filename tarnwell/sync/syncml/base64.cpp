/*
 * Converts bytes to Base64 text and back in buffers the caller owns, keeping no state between
 * calls. Both directions work out the room they need before writing to the output, so a call with
 * a null output asks for the size. Decoding runs over the input twice, first to check and count,
 * then to write, and both passes must skip the same line breaks.
 */
#include "tarnwell/sync/syncml/base64.h"

namespace tarnwell {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int SextetOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// True for a line break that decoding skips: LF, or CR directly followed by LF.
bool IsSkippedBreak(const char* in, DWORD length, DWORD i) {
  if (in[i] == '\n') return true;
  // A CR on its own is not skipped and so fails the decoding. The bound keeps the look at the next
  // character inside the input, and the LF is skipped on the next step.
  return in[i] == '\r' && i + 1 < length && in[i + 1] == '\n';
}

}  // namespace

tSMLTK_RET smltk_Base64Encode(char* out, DWORD* outSize, const BYTE* in, DWORD inLength) {
  if (inLength == 0) return SMLTK_OK;
  if (outSize == nullptr || in == nullptr) return SMLTK_ERR_WRONG_USAGE;
  // Rounds up to whole groups: 4 bytes make (4 + 2) / 3 = 2 groups, so 8 characters, and 9 with
  // the terminator.
  const unsigned long long chars = 4ull * ((inLength + 2ull) / 3);
  if (out == nullptr || *outSize < chars + 1) {
    *outSize = static_cast<DWORD>(chars + 1);
    return SMLTK_ERR_GENERAL;
  }
  DWORD o = 0;
  DWORD i = 0;
  for (; i + 3 <= inLength; i += 3) {
    // Three bytes form 24 bits, read as four sextets from the top: "foo" is 0x666F6F, giving 25,
    // 38, 61, 47, or "Zm9v".
    const DWORD group = (DWORD{in[i]} << 16) | (DWORD{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(group >> 18) & 0x3F];
    out[o++] = kAlphabet[(group >> 12) & 0x3F];
    out[o++] = kAlphabet[(group >> 6) & 0x3F];
    out[o++] = kAlphabet[group & 0x3F];
  }
  const DWORD rest = inLength - i;
  if (rest > 0) {
    // Absent bytes count as zero bits. One byte left gives two characters and "==", two give three
    // and "=".
    DWORD group = DWORD{in[i]} << 16;
    if (rest == 2) group |= DWORD{in[i + 1]} << 8;
    out[o++] = kAlphabet[(group >> 18) & 0x3F];
    out[o++] = kAlphabet[(group >> 12) & 0x3F];
    out[o++] = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[o++] = '=';
  }
  out[o] = '\0';
  *outSize = o;
  return SMLTK_OK;
}

tSMLTK_RET smltk_Base64Decode(BYTE* out, DWORD* outSize, const char* in, DWORD inLength) {
  if (inLength == 0) return SMLTK_OK;
  if (outSize == nullptr || in == nullptr) return SMLTK_ERR_WRONG_USAGE;
  // Check everything before writing anything.
  unsigned long long count = 0;
  int padding = 0;
  for (DWORD i = 0; i < inLength; ++i) {
    if (IsSkippedBreak(in, inLength, i)) continue;
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '=') {
      if (++padding > 2) return SMLTK_ERR_INVALID_BASE64;
    } else if (SextetOf(c) < 0 || padding > 0) {
      return SMLTK_ERR_INVALID_BASE64;
    }
    ++count;
  }
  if (count == 0) return SMLTK_OK;
  // Padding and an unfinished group count too, so this can exceed what is written: 6 characters
  // ask for (36 + 7) / 8 = 5.
  const unsigned long long need = (6 * count + 7) / 8;
  if (out == nullptr || *outSize < need) {
    *outSize = static_cast<DWORD>(need);
    return SMLTK_ERR_GENERAL;
  }
  DWORD written = 0;
  DWORD group = 0;
  int filled = 0;
  int pads = 0;
  for (DWORD i = 0; i < inLength; ++i) {
    if (IsSkippedBreak(in, inLength, i)) continue;
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '=') {
      ++pads;
      group <<= 6;
    } else {
      group = (group << 6) | static_cast<DWORD>(SextetOf(c));
    }
    // Bytes come out only with every fourth character, so a shorter last group yields none.
    if (++filled < 4) continue;
    out[written++] = static_cast<BYTE>(group >> 16);
    // One "=" leaves two bytes of the group, two leave one. The count is not reset, since the
    // first pass lets no further full group follow padding.
    if (pads < 2) out[written++] = static_cast<BYTE>(group >> 8);
    if (pads < 1) out[written++] = static_cast<BYTE>(group);
    group = 0;
    filled = 0;
  }
  *outSize = written;
  return SMLTK_OK;
}

}  // namespace tarnwell
