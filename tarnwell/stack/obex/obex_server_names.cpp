#include "tarnwell/stack/obex/obex_server_names.h"

#include <iterator>

namespace tarnwell {
namespace {

constexpr const char* kStates[] = {"NOT_CONNECTED",    "SESSION_CONNECTED", "PUT_TRANSACTION",   "GET_TRANSACTION",
                                   "PUT_INDICATED",    "GET_INDICATED",     "SETPATH_INDICATED", "CREATE_INDICATED",
                                   "DELETE_INDICATED", "OPEN_INDICATED",    "CLOSE_INDICATED",   "ABORT_INDICATED",
                                   "PARTIAL_SENT"};

constexpr const char* kEvents[] = {"UNDEFINED",         "PUT_REQ",         "GET_REQ",        "SETPATH_REQ",
                                   "SESSION_OPEN_REQ",  "SESSION_CLOSE_REQ", "ABORT_REQ",    "PUT_CONFIRM",
                                   "GET_CONFIRM",       "SETPATH_CONFIRM", "CREATE_CONFIRM", "DELETE_CONFIRM",
                                   "OPEN_CONFIRM",      "CLOSE_CONFIRM",   "ABORT_CONFIRM",  "TRANSPORT_CLOSED",
                                   "TX_LEFTOVER"};

}  // namespace

const char* obex_server_state_name(UINT8 state) { return state < std::size(kStates) ? kStates[state] : "UNKNOWN"; }

const char* obex_server_event_name(UINT8 event) { return event < std::size(kEvents) ? kEvents[event] : "UNKNOWN"; }

}  // namespace tarnwell
