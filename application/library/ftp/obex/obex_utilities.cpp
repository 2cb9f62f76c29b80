/*
 * Moves integers to and from byte buffers, links records through fields they carry themselves,
 * drains output in pieces and turns numbers into text. The byte, list and drain functions work
 * only on memory the caller owns and allocate nothing. The decoder alone keeps state: registration
 * fills a slot array that decoding searches, and generated texts go through FormatHex into a
 * rotating set of buffers. Tables therefore have to be registered before they can be decoded.
 */
#include "application/library/ftp/obex/obex_utilities.h"

#include <cstdio>
#include <cstring>

namespace obexutil {

std::uint16_t GetBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t GetBE32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before shifting, since a top byte of 0x80 or more would
  // otherwise reach the sign bit of int.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t GetLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
std::uint32_t GetLE32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
void PutBE16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}
void PutBE32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}
void PutLE16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
void PutLE32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void ListInit(LIST_LINK* head) { head->next = head->prev = head; }
bool ListEmpty(const LIST_LINK* head) { return head->next == head; }

LIST_LINK* ListInsertTail(LIST_LINK* head, LIST_LINK* node) {
  node->next = head;
  node->prev = head->prev;
  // The old tail is reached through head->prev, so this must precede the next line. On an empty
  // list head->prev is the head itself, and no special case is needed.
  head->prev->next = node;
  head->prev = node;
  return head;
}

LIST_LINK* ListInsertHead(LIST_LINK* head, LIST_LINK* node) {
  node->prev = head;
  node->next = head->next;
  head->next->prev = node;
  head->next = node;
  return head;
}

LIST_LINK* ListRemoveHead(LIST_LINK* head) {
  LIST_LINK* first = head->next;
  if (first == head) return head;
  head->next = first->next;
  first->next->prev = head;
  // Null links mark the node as unlisted, so a later ListRemove on it changes no neighbour.
  first->next = first->prev = nullptr;
  return first;
}

// Needs no head, as the neighbours are found through the node. Its links must be null or valid;
// uninitialised ones would be followed.
int ListRemove(LIST_LINK* node) {
  if (node->next && node->prev) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
  }
  node->next = node->prev = nullptr;
  return 1;
}

int ListContains(const LIST_LINK* head, const LIST_LINK* node) {
  for (const LIST_LINK* at = head->next; at != head; at = at->next)
    if (at == node) return 1;
  return 0;
}

LIST_LINK* ListMove(LIST_LINK* destination, LIST_LINK* source) {
  if (ListEmpty(source)) {
    ListInit(destination);
    return destination;
  }
  destination->next = source->next;
  destination->prev = source->prev;
  // The first and last nodes still point at the source head and have to be turned to the new one.
  destination->next->prev = destination;
  destination->prev->next = destination;
  ListInit(source);
  return source;
}

int DrainOutput(PENDING_OUTPUT* cursor, std::uint8_t** write, std::uint16_t* free_count) {
  if (cursor->total == 0) return kDrained;
  const std::uint16_t left = cursor->offset < cursor->total ? static_cast<std::uint16_t>(cursor->total - cursor->offset) : 0;
  const std::uint16_t n = left < *free_count ? left : *free_count;
  if (!cursor->discard && n) std::memcpy(*write, cursor->data + cursor->offset, n);
  // Offset, write pointer and free count advance even when discarding. With 10 bytes pending and
  // room for 4, offset becomes 4, free 0, and the rest waits for the next call.
  cursor->offset = static_cast<std::uint16_t>(cursor->offset + n);
  *write += n;
  *free_count = static_cast<std::uint16_t>(*free_count - n);
  if (cursor->offset >= cursor->total) {
    cursor->total = 0;
    return kDrained;
  }
  return kStillPending;
}

void FormatHex(std::uint32_t value, unsigned width_bits, char* out) {
  if (width_bits > 32) width_bits = 32;
  unsigned digits = width_bits / 4;
  if (value > 0xFFFF) digits = 8;
  else if (value > 0xFF) digits = 4;
  out[0] = '0';
  out[1] = 'x';
  static const char kDigits[] = "0123456789ABCDEF";
  // Takes the highest digit first: for 0x1234 with four digits the shifts are 12, 8, 4 and 0.
  for (unsigned i = 0; i < digits; ++i) out[2 + i] = kDigits[(value >> (4 * (digits - 1 - i))) & 0xF];
  out[2 + digits] = 0;
}

namespace {

// Holds pointers only, so the name and table passed in must outlive every lookup. Slots fill from
// the front, and a null name marks the end.
struct DecodeSlot {
  const char* name = nullptr;
  const DECODE_ENTRY* table = nullptr;
  std::uint16_t count = 0;
};
DecodeSlot g_slots[kDecodeSlots];
// A generated text stays valid until ten more have been made. The longest, "Unknown type: " plus
// ten characters of hex, needs 25 of the 30 bytes.
char g_ring[10][30];
std::uint8_t g_ringIndex = 0;

char* NextRingBuffer() {
  char* buffer = g_ring[g_ringIndex];
  g_ringIndex = static_cast<std::uint8_t>(g_ringIndex == 9 ? 0 : g_ringIndex + 1);
  return buffer;
}

const char* RingText(const char* prefix, std::uint32_t value, unsigned width_bits) {
  char* buffer = NextRingBuffer();
  char hex[12];
  FormatHex(value, width_bits, hex);
  std::snprintf(buffer, sizeof g_ring[0], "%s%s", prefix, hex);
  return buffer;
}

}  // namespace

void RegisterDecodeTable(const DECODE_ENTRY* table, std::uint16_t count, const char* name) {
  for (auto& slot : g_slots) {
    // Registering a known name replaces its table. Once all slots hold other names, a new one is
    // not stored.
    if (!slot.name || std::strcmp(slot.name, name) == 0) {
      slot = DecodeSlot{name, table, count};
      return;
    }
  }
}

const char* ZQD_Decode(std::uint32_t value, const char* table_name) {
  const DecodeSlot* found = nullptr;
  for (auto& slot : g_slots) {
    if (!slot.name) break;
    // Equal pointers skip the string comparison, and a null table name matches nothing.
    if (slot.name == table_name || (table_name && std::strcmp(slot.name, table_name) == 0)) {
      found = &slot;
      break;
    }
  }
  if (!found) return RingText("Unknown type: ", value, 8);
  std::uint32_t working = value;
  for (std::uint16_t i = 0; i < found->count; ++i) {
    const DECODE_ENTRY& entry = found->table[i];
    if (entry.kind_or_text == kDecodeMask) {
      // Entries apply in order, so a mask affects only those after it. With mask 0x80 first, 0xA0
      // becomes 0x20 before it is compared with the names.
      working &= ~entry.value;
    } else if (entry.kind_or_text == kDecodeHex) {
      return RingText("", working, entry.value & 0xFF);
    } else if (entry.value == working) {
      return reinterpret_cast<const char*>(entry.kind_or_text);
    }
  }
  return RingText("Unknown: ", working, 8);
}

}  // namespace obexutil
