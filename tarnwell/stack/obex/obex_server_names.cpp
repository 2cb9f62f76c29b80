#include "tarnwell/stack/obex/obex_server_names.h"

#include <iterator>

namespace tarnwell {
namespace {

constexpr const char* kStates[] = {"NOT_CONNECTED (0x00)",     "SESSION_CONNECTED (0x01)", "PUT_TRANSACTION (0x02)",
                                   "GET_TRANSACTION (0x03)",   "PUT_INDICATED (0x04)",     "GET_INDICATED (0x05)",
                                   "SETPATH_INDICATED (0x06)", "CREATE_INDICATED (0x07)",  "DELETE_INDICATED (0x08)",
                                   "OPEN_INDICATED (0x09)",    "CLOSE_INDICATED (0x0a)",   "ABORT_INDICATED (0x0b)",
                                   "PARTIAL_SENT (0x0c)"};

constexpr const char* kEvents[] = {"UNDEFINED (0x00)",        "PUT_REQ (0x01)",          "GET_REQ (0x02)",
                                   "SETPATH_REQ (0x03)",      "SESSION_OPEN_REQ (0x04)", "SESSION_CLOSE_REQ (0x05)",
                                   "ABORT_REQ (0x06)",        "PUT_CONFIRM (0x07)",      "GET_CONFIRM (0x08)",
                                   "SETPATH_CONFIRM (0x09)",  "CREATE_CONFIRM (0x0a)",   "DELETE_CONFIRM (0x0b)",
                                   "OPEN_CONFIRM (0x0c)",     "CLOSE_CONFIRM (0x0d)",    "ABORT_CONFIRM (0x0e)",
                                   "TRANSPORT_CLOSED (0x0f)", "TX_LEFTOVER (0x10)"};

}  // namespace

const char* obex_server_state_name(UINT8 state) { return state < std::size(kStates) ? kStates[state] : "UNKNOWN"; }

const char* obex_server_event_name(UINT8 event) { return event < std::size(kEvents) ? kEvents[event] : "UNKNOWN"; }

}  // namespace tarnwell
