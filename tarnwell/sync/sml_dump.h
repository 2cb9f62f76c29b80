// Traces of SyncML elements field by field, for the engines' dumps of what they send and
// receive. Credential data is never written; a credential shows its Meta only.
#pragma once

#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/elements.h"

namespace tarnwell {

void btsml_ShowPcdata(const char* label, const tSMLTK_PCDATA* pcdata);
void btsml_ShowLocation(const char* label, const tSMLTK_LOCATION* location);
void btsml_ShowItems(const tSMLTK_ITEM_LIST* items);
void btsml_ShowMetInf(const char* label, const tSMLTK_METINF* metinf);
void btsml_ShowDevInf11(const char* label, const tSMLTK_DEVINF* devinf);
void btsml_ShowDevInf12(const char* label, const tSMLTK_DEVINF12* devinf);

void btsml_ShowSyncHdr(const tSMLTK_HEADER* header);
void btsml_ShowSync(const tSMLTK_SYNC* sync);
// Add, Copy, Delete and Replace, by the record's kind.
void btsml_ShowGeneric(const tSMLTK_GENERIC* command);
void btsml_ShowAlert(const tSMLTK_ALERT* alert);
void btsml_ShowExec(const tSMLTK_EXEC* exec);
// Get and Put, by the record's kind.
void btsml_ShowGetPut(const tSMLTK_GET_PUT* command);
void btsml_ShowMap(const tSMLTK_MAP* map);
void btsml_ShowResults(const tSMLTK_RESULTS* results);
void btsml_ShowSearch(const tSMLTK_SEARCH* search);
// Atomic and Sequence, by the record's kind.
void btsml_ShowGroup(const tSMLTK_GROUP* group);
void btsml_ShowStatus(const tSMLTK_STATUS* status);

}  // namespace tarnwell
