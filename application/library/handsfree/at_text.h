// Text helpers shared by the codec's encoders and decoders. All text is 8-bit ASCII; letters are
// compared and made capital in the ASCII range only.
#pragma once

#include <cstdint>

#include "application/library/handsfree/at_codec.h"

namespace handsfree {

inline constexpr int kAtMaxFields = 45;
inline constexpr int kAtMaxFieldLength = 255;  // field lengths are kept in 8 bits

// The comma-separated fields of a line: offsets into the line's buffer and lengths.
struct AtFields {
  int count;
  std::uint16_t start[kAtMaxFields];
  std::uint8_t length[kAtMaxFields];
};

inline bool AtIsDigit(char c) { return c >= '0' && c <= '9'; }
inline char AtToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Writes `value` as decimal digits (at most 10, no terminator); returns the digit count.
int HfAtFromNumber(std::uint32_t value, char* out);

// Reads the leading decimal digits of a field of `length` bytes; 0 when it starts with anything
// else. The value wraps modulo 2^32.
std::uint32_t HfAtToNumber(const char* field, int length);

// Cuts data[from, to) into fields at the commas outside double quotes; text after the 45th
// separator is ignored. An empty text has no fields. Returns false when a field is longer than
// kAtMaxFieldLength.
bool HfAtSplitFields(const char* data, int from, int to, AtFields* fields);

// Turns field `i` into a text argument: an empty field gives the empty text, a field that starts
// and ends with a double quote loses both; the text is terminated in place (the byte after the
// field, or the closing quote, becomes 0). Needs the byte after the line to be writable.
const char* HfAtStripQuotes(char* data, const AtFields& fields, int i);

// Removes every space and tab outside double quotes from data[from, *to), moves *to back
// accordingly and terminates the line there.
void HfAtStripBlanks(char* data, int from, std::uint16_t* to);

}  // namespace handsfree
