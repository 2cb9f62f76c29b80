#include "tarnwell/stack/obex/obex_client_names.h"

#include <iterator>

namespace tarnwell {
namespace {

constexpr const char* kStates[] = {"NOT_CONNECTED (0x00)",     "AUTHORIZING (0x01)",      "SESSION_CONNECTED (0x02)",
                                   "PUT_TRANSACTION (0x03)",   "GET_TRANSACTION (0x04)",  "PUT_REQ_SENT (0x05)",
                                   "GET_REQ_SENT (0x06)",      "SETPATH_REQ_SENT (0x07)", "CONNECT_REQ_SENT (0x08)",
                                   "CLOSE_REQ_SENT (0x09)",    "ABORT_REQ_SENT (0x0a)",   "WAIT_TRAN_CLOSE (0x0b)",
                                   "PARTIAL_SENT (0x0c)"};

constexpr const char* kEvents[] = {"UNDEFINED (0x00)",         "PUT_REQ (0x01)",           "GET_REQ (0x02)",
                                   "SETPATH_REQ (0x03)",       "SESSION_OPEN_REQ (0x04)",  "SESSION_CLOSE_REQ (0x05)",
                                   "ABORT_REQ (0x06)",         "SUCCESS_RESPONSE (0x07)",  "CONTINUE_RESPONSE (0x08)",
                                   "FAIL_RESPONSE (0x09)",     "TRANSPORT_CLOSED (0x0a)",  "TRANSMIT_COMPLETE (0x0b)",
                                   "TIMEOUT (0x0c)",           "TX_LEFTOVER (0x0d)"};

}  // namespace

const char* obex_client_state_name(UINT8 state) { return state < std::size(kStates) ? kStates[state] : "UNKNOWN"; }

const char* obex_client_event_name(UINT8 event) { return event < std::size(kEvents) ? kEvents[event] : "UNKNOWN"; }

}  // namespace tarnwell
