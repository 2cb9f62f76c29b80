// What the IrMC engines and their callers share: the engines' result codes and their translation
// into the hub's status family, the user's decisions on conflicts and deletions, conflict kinds
// and deletion sides, the owner-card requests, and the order in which the stores are synchronised.
#pragma once

#include "tarnwell/stack/bt_types.h"
#include "tarnwell/sync/sync_files.h"

namespace tarnwell {

// tSYNC_ERROR: the engines' result codes (the SyncML engines use the same numbering).
enum : UINT32 {
  SYNC_ERR_NONE = 0,
  SYNC_ERR_CANCELLED = 1,            // the user answered CANCEL
  SYNC_ERR_NO_RESOURCES = 2,         // no buffer, a sync-table look-up failed, a local object unreadable
  SYNC_ERR_READ_LOCAL = 3,           // a local object could not be read while sending changes
  SYNC_ERR_ALREADY_STARTED = 4,
  SYNC_ERR_INFO_LOG = 5,             // the store's information log could not be opened
  SYNC_ERR_SERVICE_UNAVAILABLE = 6,  // 0x53 to CONNECT or GET
  SYNC_ERR_OBEX = 7,                 // the connection closed or a request failed otherwise
  SYNC_ERR_CLOSED = 8,               // the OBEX close reported status 9
  SYNC_ERR_ABORTED = 9,              // the OBEX close reported status 10
  SYNC_ERR_REFUSED = 10,             // CONNECT or PUT answered with another refusal
  SYNC_ERR_DEVICE_ERROR = 11,        // GET answered 0x50
  SYNC_ERR_PIM = 12,                 // the local store could not be opened or counted
  SYNC_ERR_SYNCML_13 = 13,
  SYNC_ERR_NO_DATATYPE = 14,         // no data type selected or supported
  SYNC_ERR_UNAUTHORIZED = 15,        // CONNECT answered 0x41
  SYNC_ERR_SYNCML_19 = 19,
};
using tSYNC_ERROR = UINT32;

// The hub's status for an engine result; 49 (traced) for a code the engines do not raise.
UINT32 sync_TranslateError(tSYNC_ERROR code);

// tSYNC_DECISION, with an apply-to-all flag beside it in a decision record.
enum tSYNC_DECISION : BYTE {
  SYNC_DECISION_CANCEL = 1,
  SYNC_DECISION_USE_LOCAL = 2,   // for deletions: let the deletion stand
  SYNC_DECISION_USE_REMOTE = 3,  // for deletions: copy the object back
};
const char* sync_DecisionName(BYTE decision);  // "<UNKNOWN DECISION>" for other values

// Conflict kinds and deletion sides, as the callbacks receive them.
inline constexpr BYTE SYNC_CONFLICT_MODIFIED_BOTH = 1;
inline constexpr BYTE SYNC_CONFLICT_MODIFIED_LOCAL_DELETED_DEVICE = 2;
inline constexpr BYTE SYNC_CONFLICT_DELETED_LOCAL_MODIFIED_DEVICE = 3;
inline constexpr BYTE SYNC_CONFLICT_OTHER = 4;
inline constexpr BYTE SYNC_DELETED_LOCALLY = 1;
inline constexpr BYTE SYNC_DELETED_ON_DEVICE = 2;

// Owner-card requests of the phone-driven engine and the user's answers.
inline constexpr BYTE SYNC_0VCF_REQ_GET = 1;
const char* sync_OwnerRequestName(BYTE request);   // "SYNC_0VCF_REQ_GET", else "SYNC_0VCF_REQ_PUT"
const char* sync_OwnerResponseName(BYTE answer);   // 0 "SYNC_0VCF_RSP_OK", else "SYNC_0VCF_RSP_REJECT"

// The stores the data-type flags select, in the order the PC-driven engine synchronises them:
// phone book, calendar, incoming messages (0x20 selects that store only), notes. Returns the count.
int sync_StoreList(BYTE dataTypes, tSYNC_STORE_TYPE stores[4]);

}  // namespace tarnwell
