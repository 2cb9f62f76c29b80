// The SyncML engines' common layer: the toolkit's counted start and stop, status codes turned
// into the engines' error codes, the recurring element pieces (texts, MetInf blocks, locations),
// store kinds and content types, and the names of PIMs and protocol versions.
#pragma once

#include "tarnwell/stack/bt_types.h"
#include "tarnwell/sync/syncml/elements.h"

namespace tarnwell {

inline constexpr BYTE BTSML_STORE_NONE = 255;

// SyncML protocol version numbers (the toolkit's).
inline constexpr BYTE BTSML_VERSION_1_1 = 2;
inline constexpr BYTE BTSML_VERSION_1_2 = 3;

// Kinds of btsml_SetMetaPcdata.
enum : BYTE {
  BTSML_META_TYPE_SIZE = 1,     // Type, Size
  BTSML_META_TYPE_NONCE = 2,    // Type, Format "b64", NextNonce
  BTSML_META_MAXMSGSIZE = 3,    // MaxMsgSize
  BTSML_META_ANCHOR_NEXT = 4,   // Anchor Next
  BTSML_META_ANCHOR_BOTH = 5,   // Anchor Next and Last
};

inline constexpr char BTSML_AUTH_BASIC[] = "syncml:auth-basic";
inline constexpr char BTSML_AUTH_MD5[] = "syncml:auth-md5";
inline constexpr char BTSML_FORMAT_B64[] = "b64";

// Counted start and stop of the toolkit shared by both engines.
bool btsml_Init();
void btsml_Terminate();
UINT32 btsml_UserCount();

// True when the PCDATA's text is the decimal text of the number (compared as text).
bool btsml_IdMatch(UINT32 number, const tSMLTK_PCDATA* pcdata);

// True for a status of 200 to 299 (*error 0); otherwise *error becomes the engines' code for the
// status, except for 401, 407 and 508, and for a missing status, which leave it as it was.
bool btsml_IsSuccessStatusCode(const tSMLTK_PCDATA* status, UINT32* error);

// Fills *pcdata (made when null) with a copy of the text.
void btsml_SetPcdata(tSMLTK_PCDATA** pcdata, const char* text);
// Builds a MetInf block of the kind (BTSML_META_) into *meta (made when null).
void btsml_SetMetaPcdata(tSMLTK_PCDATA** meta, BYTE kind, const char* first, const char* second);
// Copies LocURI and LocName of `from` into *location (made when null).
void btsml_CopyLocation(tSMLTK_LOCATION** location, const tSMLTK_LOCATION* from);
// The decimal MetInf Size of a Meta; 0 when absent or no MetInf.
UINT32 btsml_GetDataSize(const tSMLTK_PCDATA* meta);
// The text of a string or opaque PCDATA; "" for anything else. Never null.
const char* btsml_PcdataString(const tSMLTK_PCDATA* pcdata);

// Store kind of a datastore name: 0 contacts, 1 calendar (tasks in task-store mode), 2 notes;
// BTSML_STORE_NONE otherwise.
BYTE btsml_CheckStore(const char* name);
// The accepted content type of a store kind (the text given, as a constant), or null.
const char* btsml_CheckCType(BYTE store, const char* ctype);
// While set, btsml_CheckStore takes task and todo stores for calendars (the server's check of a
// task store).
void btsml_SetTaskStoreMode(bool on);
bool btsml_TaskStoreMode();

// Short name of the PIM serving a store kind ("ol", "olx", "notes", "eudora", "winCal",
// "unspecified"); parts of file names.
LPCWSTR btsml_PimName(BYTE store);
// "ver11", "ver12" or "unknown".
LPCWSTR btsml_VersionName(BYTE version);

}  // namespace tarnwell
