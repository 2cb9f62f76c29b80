// Capability filter parameters: the properties of one store kind that the peer's device
// information says it takes, as a flat table of names ("TEL", "TEL;HOME") with maximum sizes,
// in the form the object store's filter takes.
#pragma once

#include "tarnwell/stack/bt_types.h"
#include "tarnwell/sync/syncml/devinf.h"

namespace tarnwell {

inline constexpr int BTSML_FILTER_MAX = 100;
inline constexpr int BTSML_FILTER_NAME_SIZE = 48;  // 47 characters and the terminator

struct tBTSML_FILTER {
  UINT32 count;
  char names[BTSML_FILTER_MAX][BTSML_FILTER_NAME_SIZE];
  char* namePointers[BTSML_FILTER_MAX];
  UINT32 sizes[BTSML_FILTER_MAX];
};

void btsml_InitFilterParams(tBTSML_FILTER* filter);
// Appends one entry (name cut to 47 characters, commas stored as semicolons); ignored when full.
void btsml_AddFilterParam(tBTSML_FILTER* filter, const char* name, UINT32 size);
// The content type chosen for the store kind from the DevInf, or null; appends the kind's
// property entries.
const char* btsml_GetFilterParams11(tBTSML_FILTER* filter, const tSMLTK_DEVINF* devinf, BYTE store);
const char* btsml_GetFilterParams12(tBTSML_FILTER* filter, const tSMLTK_DEVINF12* devinf, BYTE store);
void btsml_ShowFilterParams(const tBTSML_FILTER* filter);

}  // namespace tarnwell
