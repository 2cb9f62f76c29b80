// The codec's fixed texts: the name tables by group, the phone-book storage names, the indicator
// kinds and the hold services.
#pragma once

#include <cstddef>

#include "application/library/handsfree/at_codec.h"

namespace handsfree {

inline constexpr int kAtGroupCount = 4;

struct AtNameTable {
  const char* const* names;
  std::size_t count;
};

// The names of a group (an empty table for a group without one).
AtNameTable AtGroupTable(int group);
// The name of a code (its group and index), or null when it has none.
const char* AtCodeName(AtCode code);

// The result codes that carry no arguments ("OK", "ERROR", "RING", "NO CARRIER" ... "BLACKLISTED").
bool AtIsPlainResult(AtCode code);

extern const char* const kAtStorageNames[8];     // bit 0 to bit 7 of a storage mask
extern const char* const kAtIndicatorNames[9];   // AtIndicatorKind 0 to 8
extern const char* const kAtHoldNames[7];        // bit 0 to bit 6 of a hold mask

}  // namespace handsfree
