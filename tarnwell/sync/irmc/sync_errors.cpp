/*
 * Stateless look-ups that turn the IrMC engines' numeric codes into hub statuses or fixed texts,
 * and a data-type mask into an ordered store list. Only the error translation has a side effect, a
 * trace line for an unlisted code.
 */
#include "tarnwell/sync/irmc/sync_errors.h"

#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

// No single offset fits the table: 10 gives 0x8100016b, 11 jumps to 0x81000170, and 12 gives a
// higher status than 13.
UINT32 sync_TranslateError(tSYNC_ERROR code) {
  switch (code) {
    case SYNC_ERR_NONE: return 0;
    case SYNC_ERR_CANCELLED: return 0x81000173;
    case SYNC_ERR_NO_RESOURCES: return 49;
    case SYNC_ERR_READ_LOCAL: return 0x81000164;
    case SYNC_ERR_ALREADY_STARTED: return 0x81000165;
    case SYNC_ERR_INFO_LOG: return 0x81000166;
    case SYNC_ERR_SERVICE_UNAVAILABLE: return 0x81000167;
    case SYNC_ERR_OBEX: return 0x81000168;
    case SYNC_ERR_CLOSED: return 0x81000169;
    case SYNC_ERR_ABORTED: return 0x8100016a;
    case SYNC_ERR_REFUSED: return 0x8100016b;
    case SYNC_ERR_DEVICE_ERROR: return 0x81000170;
    case SYNC_ERR_PIM: return 0x81000172;
    case SYNC_ERR_SYNCML_13: return 0x81000171;
    case SYNC_ERR_NO_DATATYPE: return 0x81000138;
    case SYNC_ERR_UNAUTHORIZED: return 0x8100012d;
    case SYNC_ERR_SYNCML_19: return 0x81000174;
    default:
      // SYNC_ERR_NO_RESOURCES also yields 49, so only this trace tells an unlisted code apart.
      SYNC_TRACE_ERROR("UNKNOWN Sync error code in sync_TranslateError: %d", static_cast<int>(code));
      return 49;
  }
}

const char* sync_DecisionName(BYTE decision) {
  switch (decision) {
    case SYNC_DECISION_CANCEL: return "CANCEL";
    case SYNC_DECISION_USE_LOCAL: return "USE LOCAL";
    case SYNC_DECISION_USE_REMOTE: return "USE REMOTE";
    default: return "<UNKNOWN DECISION>";
  }
}

const char* sync_OwnerRequestName(BYTE request) {
  return request == SYNC_0VCF_REQ_GET ? "SYNC_0VCF_REQ_GET" : "SYNC_0VCF_REQ_PUT";
}

const char* sync_OwnerResponseName(BYTE answer) { return answer == 0 ? "SYNC_0VCF_RSP_OK" : "SYNC_0VCF_RSP_REJECT"; }

int sync_StoreList(BYTE dataTypes, tSYNC_STORE_TYPE stores[4]) {
  static constexpr struct {
    BYTE flag;
    tSYNC_STORE_TYPE store;
  } kOrder[] = {{SYNC_DATATYPE_PHONEBOOK, SYNC_STORE_PHONEBOOK},
                {SYNC_DATATYPE_CALENDAR, SYNC_STORE_CALENDAR},
                {SYNC_DATATYPE_MESSAGES, SYNC_STORE_INMSG},
                {SYNC_DATATYPE_NOTES, SYNC_STORE_NOTES}};
  int count = 0;
  // Output follows kOrder, not bit value: 0x30 stores SYNC_STORE_INMSG, then SYNC_STORE_NOTES, and
  // count ends at 2. Slots from count onwards stay unwritten.
  for (const auto& entry : kOrder) {
    if (dataTypes & entry.flag) stores[count++] = entry.store;
  }
  return count;
}

}  // namespace tarnwell
