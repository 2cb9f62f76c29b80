// The small utility module that the suite's OBEX store, its OBEX engine and its printing library
// each compile in (hidden in each): byte-order readers and writers, an intrusive doubly linked
// list, a cursor draining a pending output buffer, and a value-to-name decoder over registered
// tables with a ring of result texts.
#pragma once

#include <cstdint>

namespace obexutil {

std::uint16_t GetBE16(const std::uint8_t* p);
std::uint32_t GetBE32(const std::uint8_t* p);
std::uint16_t GetLE16(const std::uint8_t* p);
std::uint32_t GetLE32(const std::uint8_t* p);
void PutBE16(std::uint8_t* p, std::uint16_t value);
void PutBE32(std::uint8_t* p, std::uint32_t value);
void PutLE16(std::uint8_t* p, std::uint16_t value);
void PutLE32(std::uint8_t* p, std::uint32_t value);

// The first fields of any record that is listed; a list is a head of the same shape, pointing to
// itself both ways when empty.
struct LIST_LINK {
  LIST_LINK* next;
  LIST_LINK* prev;
};

void ListInit(LIST_LINK* head);
bool ListEmpty(const LIST_LINK* head);
LIST_LINK* ListInsertTail(LIST_LINK* head, LIST_LINK* node);
LIST_LINK* ListInsertHead(LIST_LINK* head, LIST_LINK* node);
// The first node, unlinked; on an empty list the head itself.
LIST_LINK* ListRemoveHead(LIST_LINK* head);
int ListRemove(LIST_LINK* node);
int ListContains(const LIST_LINK* head, const LIST_LINK* node);
// The destination takes the source's nodes (what it held is forgotten); the source is left
// empty and returned, or the (emptied) destination when the source was empty.
LIST_LINK* ListMove(LIST_LINK* destination, LIST_LINK* source);

struct PENDING_OUTPUT {
  const std::uint8_t* data;
  std::uint16_t offset;
  std::uint16_t total;    // 0: nothing pending
  std::uint32_t discard;  // non-zero: bytes count as delivered without being copied
};

inline constexpr int kDrained = 0;
inline constexpr int kStillPending = 2;
// Copies what fits of the pending bytes to *write, advancing it and reducing *free_count.
int DrainOutput(PENDING_OUTPUT* cursor, std::uint8_t** write, std::uint16_t* free_count);

// "0x" and upper-case hex digits: width/4 digits up to 0xFF, 4 up to 0xFFFF, else 8. `out` holds
// at least 11 bytes.
void FormatHex(std::uint32_t value, unsigned width_bits, char* out);

inline constexpr std::uintptr_t kDecodeHex = 1;
inline constexpr std::uintptr_t kDecodeMask = 2;
// kind_or_text: kDecodeHex (value's low byte is a width in bits), kDecodeMask (value is a mask to
// clear), or the address of the entry's name.
struct DECODE_ENTRY {
  std::uint32_t value;
  std::uintptr_t kind_or_text;
};

inline constexpr int kDecodeSlots = 80;
void RegisterDecodeTable(const DECODE_ENTRY* table, std::uint16_t count, const char* name);
const char* ZQD_Decode(std::uint32_t value, const char* table_name);

}  // namespace obexutil
