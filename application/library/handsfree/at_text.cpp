#include "application/library/handsfree/at_text.h"

namespace handsfree {

int HfAtFromNumber(std::uint32_t value, char* out) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

std::uint32_t HfAtToNumber(const char* field, int length) {
  std::uint32_t value = 0;
  for (int i = 0; i < length && AtIsDigit(field[i]); ++i) value = value * 10 + static_cast<std::uint32_t>(field[i] - '0');
  return value;
}

bool HfAtSplitFields(const char* data, int from, int to, AtFields* fields) {
  fields->count = 0;
  if (from >= to) return true;
  bool quoted = false;
  int start = from;
  for (int i = from; i <= to; ++i) {
    const bool end = i == to;
    if (!end && data[i] == '"') quoted = !quoted;
    if (!end && (quoted || data[i] != ',')) continue;
    if (i - start > kAtMaxFieldLength) return false;
    fields->start[fields->count] = static_cast<std::uint16_t>(start);
    fields->length[fields->count] = static_cast<std::uint8_t>(i - start);
    if (++fields->count == kAtMaxFields) break;  // text after the 45th separator is ignored
    start = i + 1;
  }
  return true;
}

const char* HfAtStripQuotes(char* data, const AtFields& fields, int i) {
  if (i >= fields.count) return "";
  char* field = data + fields.start[i];
  const int length = fields.length[i];
  if (length >= 2 && field[0] == '"' && field[length - 1] == '"') {
    field[length - 1] = '\0';
    return field + 1;
  }
  field[length] = '\0';
  return field;
}

void HfAtStripBlanks(char* data, int from, std::uint16_t* to) {
  bool quoted = false;
  int out = from;
  for (int i = from; i < *to; ++i) {
    const char c = data[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t')) continue;
    data[out++] = c;
  }
  *to = static_cast<std::uint16_t>(out);
  data[out] = '\0';
}

void HfAtParseRange(const char* text, std::uint16_t* first, std::uint16_t* last) {
  if (text == nullptr) text = "";
  const char* digits = text;
  while (*digits != '\0' && !AtIsDigit(*digits)) ++digits;
  if (*digits == '\0') {
    *first = *last = 255;
    return;
  }
  *first = static_cast<std::uint16_t>(HfAtToNumber(digits, kAtMaxFieldLength + 1));
  const char* separator = nullptr;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p == ',' || *p == '-') separator = p;
  *last = separator == nullptr ? *first : static_cast<std::uint16_t>(HfAtToNumber(separator + 1, kAtMaxFieldLength + 1));
}

}  // namespace handsfree
