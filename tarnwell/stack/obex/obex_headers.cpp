// Header sets: allocation, freeing, application-parameter lists and the small inspections that
// profiles use.
#include "tarnwell/stack/obex/obex_headers.h"

#include <algorithm>
#include <cstring>

#include "tarnwell/stack/gki.h"

namespace tarnwell {
namespace {

void FreeValue(void* p_value) {
  if (p_value != nullptr) GKI_freebuf(p_value);
}

// Works on the in-place array as well as on chained blocks, because both are three triplets with
// the link in the third. It may be asked about the in-place array only when the list is chained;
// before that the third triplet is a real parameter and its value would be taken for a block.
tOBEX_TRIPLET* NextBlock(tOBEX_TRIPLET* p_block) {
  return reinterpret_cast<tOBEX_TRIPLET*>(p_block[2].p_value.get());
}

// The block that holds parameter index (the in-place array is block 0) once the list is chained.
tOBEX_TRIPLET* BlockOf(tOBEX_HEADERS* p_hdrs, UINT32 index) {
  // Each block holds two parameters, so index / 2 is the number of links to follow and index % 2
  // the slot. Index 5 follows two links and lands in slot 1 of the second chained block.
  tOBEX_TRIPLET* p_block = p_hdrs->app_param;
  for (UINT32 i = 0; i < index / 2 && p_block != nullptr; ++i) p_block = NextBlock(p_block);
  return p_block;
}

void FreeBytesList(tOBEX_BYTES* p_list, UINT32& count, int max) {
  for (int i = 0; i < max; ++i) {
    // Only entries below count own a buffer, yet the loop resets all max slots so that no stale
    // pointer or length stays behind.
    if (static_cast<UINT32>(i) < count) FreeValue(p_list[i].p_value);
    p_list[i] = tOBEX_BYTES{};
  }
  count = 0;
}

void FreeTriplets(tOBEX_TRIPLET* p_list, UINT32& count) {
  for (int i = 0; i < OBEX_MAX_AUTH_TRIPLETS; ++i) {
    if (static_cast<UINT32>(i) < count) FreeValue(p_list[i].p_value);
    p_list[i] = tOBEX_TRIPLET{};
  }
  count = 0;
}

// The one-byte and four-byte forms keep their number in the record itself, so there is no buffer
// to free. Id 0x70 masks to 0x40 and holds data; id 0xB0 masks to 0x80 and does not.
bool UserHeaderHoldsData(const tOBEX_USER_HEADER& h) {
  const UINT8 form = h.id & OBEX_HI_FORM_MASK;
  return form == OBEX_HI_FORM_UNICODE || form == OBEX_HI_FORM_BYTES;
}

// Without free_values the slots are still reset, so a caller that wants to keep the buffers must
// have its own pointers to them beforehand.
void FreeUserHeaders(tOBEX_HEADERS* p_hdrs, bool free_values) {
  for (int i = 0; i < OBEX_MAX_USER_HEADERS; ++i) {
    tOBEX_USER_HEADER& h = p_hdrs->user[i];
    if (free_values && static_cast<UINT32>(i) < p_hdrs->user_count && UserHeaderHoldsData(h)) FreeValue(h.p_data);
    h = tOBEX_USER_HEADER{};
  }
  p_hdrs->user_count = 0;
}

// Removes from the end, so no parameter has to be shifted and each chained block is released as
// soon as it empties.
void RemoveAllAppParams(tOBEX_HEADERS* p_hdrs) {
  while (p_hdrs->app_param_count > 0) OBEX_RemoveAppParam(p_hdrs, p_hdrs->app_param_count - 1);
  // The removal of the last parameter already drops this bit; clearing it here also covers a set
  // that has the flag but a count of zero, where the loop does not run.
  p_hdrs->flags &= ~OBEX_HF_APP_PARAMS;
}

// Detaches a single value from the set. When free_values is false the buffer lives on and the set
// forgets it, so a later OBEX_FreeHeaders will not free it a second time.
template <typename T>
void ClearValue(GkiPtr<T>& p_value, UINT32& len, bool free_values) {
  if (free_values && len != 0) FreeValue(p_value);
  p_value = nullptr;
  len = 0;
}

}  // namespace

tOBEX_HEADERS* OBEX_AllocHeaders() {
  auto* p_hdrs = static_cast<tOBEX_HEADERS*>(GKI_getbuf(sizeof(tOBEX_HEADERS)));
  // A pool buffer comes with arbitrary content. Zero flags matter most: OBEX_FreeHeaders goes by
  // them and would otherwise free garbage pointers.
  if (p_hdrs != nullptr) *p_hdrs = tOBEX_HEADERS{};
  return p_hdrs;
}

void* OBEX_AllocBuf(UINT16 len) { return len == 0 ? nullptr : GKI_getbuf(len); }

void OBEX_FreeBuf(void* p_buf) { FreeValue(p_buf); }

BYTE* OBEX_AllocBodyBuf(UINT32 len) {
  // The length is checked before the addition and the narrowing cast, so the room plus the body
  // cannot exceed the largest pool's buffer.
  if (len == 0 || len > OBEX_MAX_ROOMY_BODY) return nullptr;
  return static_cast<BYTE*>(GKI_getbuf(static_cast<UINT16>(OBEX_BODY_HEADROOM + len)));
}

void OBEX_SetBody(tOBEX_HEADERS* p_hdrs, BYTE* p_buf, UINT32 len, BOOLEAN end) {
  // The room is fixed here, so this suits only buffers from OBEX_AllocBodyBuf. A buffer from
  // OBEX_AllocBodyBlock must go through OBEX_SetBodyAt with the room that was reported for it.
  OBEX_SetBodyAt(p_hdrs, p_buf, static_cast<UINT16>(OBEX_BODY_HEADROOM), len, end);
}

BYTE* OBEX_AllocBodyBlock(UINT32 len, UINT16* p_room) {
  *p_room = 0;
  if (len == 0 || len > OBEX_MAX_BODY_BLOCK) return nullptr;
  // A body that fits one of the smaller pools gets a buffer for its own length, and *p_room stays
  // 0.
  if (GKI_pool_for_size(len) < GKI_NUM_POOLS - 1) return static_cast<BYTE*>(GKI_getbuf(static_cast<UINT16>(len)));
  // The room shrinks as the body nears the limit: one byte above OBEX_MAX_ROOMY_BODY leaves 255
  // bytes in front, and OBEX_MAX_BODY_BLOCK leaves none.
  const auto room = static_cast<UINT16>(std::min(OBEX_BODY_HEADROOM, OBEX_MAX_BODY_BLOCK - len));
  auto* p_buf = static_cast<BYTE*>(GKI_getbuf(static_cast<UINT16>(room + len)));
  if (p_buf != nullptr) *p_room = room;
  return p_buf;
}

// Takes ownership of p_buf in every case, even when it frees it at once. p_buf must not be the
// buffer the set already holds, since that one is freed first.
void OBEX_SetBodyAt(tOBEX_HEADERS* p_hdrs, BYTE* p_buf, UINT16 room, UINT32 len, BOOLEAN end) {
  if (p_hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) FreeValue(p_hdrs->p_body);
  if (len == 0) {
    FreeValue(p_buf);
    p_buf = nullptr;
  }
  // Both bits are dropped before one is set, so a set filled through here carries either Body or
  // End of Body, not both.
  p_hdrs->flags = (p_hdrs->flags & ~(OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) | (end ? OBEX_HF_END_OF_BODY : OBEX_HF_BODY);
  p_hdrs->p_body = p_buf;
  // A null p_buf gives length and offset 0 whatever the caller passed, so the length never
  // promises bytes that are not there.
  p_hdrs->body_len = p_buf != nullptr ? len : 0;
  p_hdrs->body_offset = p_buf != nullptr ? room : 0;
}

// The flags decide what is owned: a value whose flag is clear is not freed, even if its pointer is
// set. A flag with a null pointer is fine, as FreeValue skips null.
void OBEX_FreeHeaders(tOBEX_HEADERS* p_hdrs) {
  if (p_hdrs == nullptr) return;
  const UINT32 flags = p_hdrs->flags;
  if (flags & OBEX_HF_NAME) FreeValue(p_hdrs->p_name);
  if (flags & OBEX_HF_TYPE) FreeValue(p_hdrs->p_type);
  if (flags & OBEX_HF_OBJECT_CLASS) FreeValue(p_hdrs->p_object_class);
  if (flags & OBEX_HF_TARGET) FreeBytesList(p_hdrs->target, p_hdrs->target_count, OBEX_MAX_TARGETS);
  if (flags & OBEX_HF_WHO) FreeValue(p_hdrs->p_who);
  if (flags & OBEX_HF_DESCRIPTION) FreeValue(p_hdrs->p_description);
  if (flags & OBEX_HF_AUTH_CHALLENGE) FreeTriplets(p_hdrs->auth_challenge, p_hdrs->auth_challenge_count);
  if (flags & OBEX_HF_AUTH_RESPONSE) FreeTriplets(p_hdrs->auth_response, p_hdrs->auth_response_count);
  if (flags & OBEX_HF_HTTP) FreeBytesList(p_hdrs->http, p_hdrs->http_count, OBEX_MAX_HTTP);
  if (flags & OBEX_HF_APP_PARAMS) RemoveAllAppParams(p_hdrs);
  if (flags & OBEX_HF_USER) FreeUserHeaders(p_hdrs, true);
  // Body and End of Body share one pointer, so the two bits are tested together and the buffer is
  // freed once.
  if (flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) FreeValue(p_hdrs->p_body);
  GKI_freebuf(p_hdrs);
}

tOBEX_TRIPLET* OBEX_GetAppParam(tOBEX_HEADERS* p_hdrs, UINT32 index) {
  if (p_hdrs == nullptr || index >= p_hdrs->app_param_count) return nullptr;
  // Up to three parameters the third slot is an ordinary one. From four on it is the link, so
  // index 2 is then found in slot 0 of the first chained block.
  if (p_hdrs->app_param_count <= OBEX_INPLACE_APP_PARAMS) return &p_hdrs->app_param[index];
  tOBEX_TRIPLET* p_block = BlockOf(p_hdrs, index);
  return p_block == nullptr ? nullptr : &p_block[index % 2];
}

// The returned pointer is good only until the list changes. Adding the fourth parameter, for
// instance, moves the third into a block and turns its old slot into the link.
tOBEX_TRIPLET* OBEX_AddAppParam(tOBEX_HEADERS* p_hdrs) {
  if (p_hdrs == nullptr) return nullptr;
  p_hdrs->flags |= OBEX_HF_APP_PARAMS;
  const UINT32 n = p_hdrs->app_param_count;
  if (n < OBEX_INPLACE_APP_PARAMS) {
    p_hdrs->app_param[n] = tOBEX_TRIPLET{};
    p_hdrs->app_param_count = n + 1;
    return &p_hdrs->app_param[n];
  }
  constexpr UINT16 kBlockSize = sizeof(tOBEX_TRIPLET) * OBEX_APP_PARAM_BLOCK_TRIPLETS;
  if (n == OBEX_INPLACE_APP_PARAMS) {
    auto* p_block = static_cast<tOBEX_TRIPLET*>(OBEX_AllocBuf(kBlockSize));
    if (p_block == nullptr) return nullptr;
    for (int i = 0; i < OBEX_APP_PARAM_BLOCK_TRIPLETS; ++i) p_block[i] = tOBEX_TRIPLET{};
    // The third parameter must be copied out before its slot is overwritten with the link. The new
    // parameter then takes slot 1 beside it.
    p_block[0] = p_hdrs->app_param[2];
    p_hdrs->app_param[2] = tOBEX_TRIPLET{0, 0, reinterpret_cast<BYTE*>(p_block)};
    p_hdrs->app_param_count = n + 1;
    return &p_block[1];
  }
  // Walk to the block that holds index n; for an even n it does not exist yet.
  tOBEX_TRIPLET* p_block = p_hdrs->app_param;
  // With n = 4 the walk takes two steps: the first reaches the existing block of parameters 2 and
  // 3, the second finds no link and appends a block. With n = 5 both blocks exist and slot 1 of
  // the last is used.
  for (UINT32 i = 0; i < n / 2; ++i) {
    tOBEX_TRIPLET* p_next = NextBlock(p_block);
    if (p_next == nullptr) {
      p_next = static_cast<tOBEX_TRIPLET*>(OBEX_AllocBuf(kBlockSize));
      if (p_next == nullptr) return nullptr;
      // The zeroed third triplet gives the new block a null link, which is how walks recognise the
      // end of the chain.
      for (int k = 0; k < OBEX_APP_PARAM_BLOCK_TRIPLETS; ++k) p_next[k] = tOBEX_TRIPLET{};
      p_block[2] = tOBEX_TRIPLET{0, 0, reinterpret_cast<BYTE*>(p_next)};
    }
    p_block = p_next;
  }
  p_block[n % 2] = tOBEX_TRIPLET{};
  p_hdrs->app_param_count = n + 1;
  return &p_block[n % 2];
}

// Pointers obtained earlier for this parameter or later ones no longer match their parameters
// afterwards, because the contents move down while the slots stay.
void OBEX_RemoveAppParam(tOBEX_HEADERS* p_hdrs, UINT32 index) {
  if (p_hdrs == nullptr || index + 1 > p_hdrs->app_param_count) return;
  const UINT32 n = p_hdrs->app_param_count;
  if (n <= OBEX_INPLACE_APP_PARAMS) {
    FreeValue(p_hdrs->app_param[index].p_value);
    for (UINT32 i = index; i + 1 < OBEX_INPLACE_APP_PARAMS; ++i) p_hdrs->app_param[i] = p_hdrs->app_param[i + 1];
    // The shift copied the pointers, so the last slot is emptied to leave each value with one
    // owner.
    p_hdrs->app_param[OBEX_INPLACE_APP_PARAMS - 1] = tOBEX_TRIPLET{};
    if (--p_hdrs->app_param_count == 0) p_hdrs->flags &= ~OBEX_HF_APP_PARAMS;
    return;
  }
  // Chained: free the value, then shift every later parameter down by one position, block by
  // block.
  tOBEX_TRIPLET* p_block = BlockOf(p_hdrs, index);
  UINT32 pos = index % 2;
  FreeValue(p_block[pos].p_value);
  // The source is slot 1 of the same block when pos is 0, else slot 0 of the next block. Removing
  // index 0 of five moves 1 to 0, 2 to 1, 3 to 2 and 4 to 3, and ends on the slot of old index 4.
  for (UINT32 i = index; i + 1 < n; ++i) {
    // Parameter i + 1 moves into the slot of parameter i.
    tOBEX_TRIPLET* p_src_block = (pos == 0) ? p_block : NextBlock(p_block);
    const UINT32 src_pos = (pos == 0) ? 1 : 0;
    p_block[pos] = p_src_block[src_pos];
    p_block = p_src_block;
    pos = src_pos;
  }
  p_block[pos] = tOBEX_TRIPLET{};
  const UINT32 count = n - 1;
  p_hdrs->app_param_count = count;
  if (count == OBEX_INPLACE_APP_PARAMS) {
    // Back to three in place: the single block's first parameter replaces the link.
    tOBEX_TRIPLET* p_first = NextBlock(p_hdrs->app_param);
    // Overwriting the link here loses the only reference to the block besides p_first, which is
    // why p_first is fetched beforehand.
    p_hdrs->app_param[2] = p_first[0];
    GKI_freebuf(p_first);
    return;
  }
  // From five to four parameters, index 3 fills the first chained block and the second one goes.
  // From six to five the last block still holds index 4 and stays.
  if (count % 2 == 0) {
    // The last parameter fills the block before the final one: the final block is now empty.
    tOBEX_TRIPLET* p_last_used = BlockOf(p_hdrs, count - 1);
    tOBEX_TRIPLET* p_empty = NextBlock(p_last_used);
    if (p_empty != nullptr) {
      GKI_freebuf(p_empty);
      p_last_used[2] = tOBEX_TRIPLET{};
    }
  }
}

void OBEX_ClearHeaders(tOBEX_HEADERS* p_hdrs, UINT32 mask, BOOLEAN free_values) {
  if (p_hdrs == nullptr) return;
  // Limiting the mask to flags that are set means headers the set does not carry are left alone,
  // whatever their fields contain.
  const UINT32 clear = mask & p_hdrs->flags & ~(OBEX_HF_CONNECTION_ID | OBEX_HF_TIME4);
  const bool f = free_values != 0;
  if (clear & OBEX_HF_COUNT) p_hdrs->count = 0;
  if (clear & OBEX_HF_NAME) ClearValue(p_hdrs->p_name, p_hdrs->name_len, f);
  if (clear & OBEX_HF_TYPE) ClearValue(p_hdrs->p_type, p_hdrs->type_len, f);
  if (clear & OBEX_HF_LENGTH) p_hdrs->length = 0;
  if (clear & OBEX_HF_OBJECT_CLASS) ClearValue(p_hdrs->p_object_class, p_hdrs->object_class_len, f);
  if (clear & OBEX_HF_TARGET) FreeBytesList(p_hdrs->target, p_hdrs->target_count, OBEX_MAX_TARGETS);
  if (clear & OBEX_HF_WHO) ClearValue(p_hdrs->p_who, p_hdrs->who_len, f);
  if (clear & OBEX_HF_TIME) {
    p_hdrs->time = 0;
    p_hdrs->time_kind = OBEX_TIME_UNSET;
  }
  if (clear & OBEX_HF_DESCRIPTION) ClearValue(p_hdrs->p_description, p_hdrs->description_len, f);
  if (clear & OBEX_HF_AUTH_CHALLENGE) FreeTriplets(p_hdrs->auth_challenge, p_hdrs->auth_challenge_count);
  if (clear & OBEX_HF_AUTH_RESPONSE) FreeTriplets(p_hdrs->auth_response, p_hdrs->auth_response_count);
  if (clear & OBEX_HF_HTTP) FreeBytesList(p_hdrs->http, p_hdrs->http_count, OBEX_MAX_HTTP);
  if (clear & OBEX_HF_APP_PARAMS) RemoveAllAppParams(p_hdrs);
  if (clear & OBEX_HF_USER) FreeUserHeaders(p_hdrs, f);
  if (clear & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) {
    // One value serves both bits: it goes only when neither stays.
    const UINT32 body_bits = p_hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY);
    // If both bits are set and the mask names only Body, End of Body remains in this test, so the
    // buffer stays and just the Body bit is dropped below.
    if ((body_bits & ~clear) == 0) {
      ClearValue(p_hdrs->p_body, p_hdrs->body_len, f);
      // A body stored later without OBEX_SetBodyAt, starting at the front of its buffer, would
      // otherwise be read at the old offset.
      p_hdrs->body_offset = 0;
    }
  }
  p_hdrs->flags &= ~clear;
}

// The difference is returned unsigned, so a negative one wraps: 'L' minus 'R' is -6 and comes back
// as 65530. Test the result for zero, not for its sign.
UINT16 OBEX_CompareType(const tOBEX_HEADERS* p_hdrs, const char* p_text) {
  if (p_hdrs == nullptr || !(p_hdrs->flags & OBEX_HF_TYPE) || p_hdrs->p_type == nullptr || p_hdrs->type_len == 0)
    return 1;
  if (p_text == nullptr) p_text = "";
  auto upper = [](unsigned char c) { return static_cast<int>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
  // The value is compared up to its length (a received value also has a zero byte behind it).
  for (UINT32 i = 0;; ++i) {
    // Past its length the value reads as zero, so it matches with or without a counted zero byte
    // at its end. The loop stops at the text's terminator at the latest, since there the two
    // either differ or are both zero.
    const int value = i < p_hdrs->type_len ? upper(p_hdrs->p_type[i]) : 0;
    const int text = upper(static_cast<unsigned char>(p_text[i]));
    if (value != text) return static_cast<UINT16>(text - value);
    if (text == 0) return 0;
  }
}

// A name that consists of just a terminating zero unit has length 1 but still counts as empty,
// hence the look at the first unit.
BOOLEAN OBEX_HasName(const tOBEX_HEADERS* p_hdrs) {
  return p_hdrs != nullptr && (p_hdrs->flags & OBEX_HF_NAME) && p_hdrs->name_len > 0 && p_hdrs->p_name != nullptr &&
         p_hdrs->p_name[0] != 0;
}

// A null set also counts as having no name.
BOOLEAN OBEX_NameMissing(const tOBEX_HEADERS* p_hdrs) { return !OBEX_HasName(p_hdrs); }

}  // namespace tarnwell
