// Base64 (RFC 4648 alphabet, "=" padding, no line breaks written) into caller-supplied buffers.
#pragma once

#include "tarnwell/sync/syncml/smltk_codes.h"

namespace tarnwell {

// Writes the encoding of `in` and a terminating zero byte into `out`. On entry *outSize is the
// room in `out`; on success it is the number of characters written (without the terminator).
// SMLTK_ERR_GENERAL, with *outSize set to the room needed, when `out` is too small. An empty
// input returns at once and touches nothing.
tSMLTK_RET smltk_Base64Encode(char* out, DWORD* outSize, const BYTE* in, DWORD inLength);

// Decodes `in` into `out`, skipping LF and CR LF. On success *outSize is the number of bytes
// written. SMLTK_ERR_GENERAL, with *outSize set to the room needed, when `out` is too small;
// SMLTK_ERR_INVALID_BASE64 for a character outside the alphabet, too much padding or data
// after padding. An empty input returns at once and touches nothing.
tSMLTK_RET smltk_Base64Decode(BYTE* out, DWORD* outSize, const char* in, DWORD inLength);

}  // namespace tarnwell
