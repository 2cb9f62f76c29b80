// The core's trace blocks on the BTU task: the API messages it takes or ignores, the
// registration of servers and clients, port events and time-outs.
#include <cstdio>

#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/obex_server_names.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

constexpr UINT8 kCoreLevel = BT_TRACE_LEVEL_EVENT;

// "CONNECT" ... for the request opcodes; null for any other.
const char* OpcodeName(UINT8 opcode) {
  switch (opcode) {
    case OBEX_REQ_CONNECT:
      return "CONNECT";
    case OBEX_REQ_DISCONNECT:
      return "DISCONNECT";
    case OBEX_REQ_PUT:
      return "PUT";
    case OBEX_REQ_GET:
      return "GET";
    case OBEX_REQ_SETPATH:
      return "SETPATH";
    case OBEX_REQ_ABORT:
      return "ABORT";
    default:
      return nullptr;
  }
}

// "PUT" ... for the confirm events; null for any other.
const char* ConfirmBase(UINT8 confirm) {
  switch (confirm) {
    case OBEX_SE_PUT_CONFIRM:
      return "PUT";
    case OBEX_SE_GET_CONFIRM:
      return "GET";
    case OBEX_SE_SETPATH_CONFIRM:
      return "SETPATH";
    case OBEX_SE_CREATE_CONFIRM:
      return "CREATE";
    case OBEX_SE_DELETE_CONFIRM:
      return "DELETE";
    case OBEX_SE_OPEN_CONFIRM:
      return "OPEN";
    case OBEX_SE_CLOSE_CONFIRM:
      return "CLOSE";
    case OBEX_SE_ABORT_CONFIRM:
      return "ABORT";
    default:
      return nullptr;
  }
}

// The name of an ignored message: "<name> <kind>", "Unregister" for the unregistration, or
// "Unknown".
void IgnoredName(const char* p_base, const char* p_kind, bool unregister, char (&out)[32]) {
  if (unregister)
    std::snprintf(out, sizeof out, "%s", "Unregister");
  else if (p_base == nullptr)
    std::snprintf(out, sizeof out, "%s", "Unknown");
  else
    std::snprintf(out, sizeof out, "%s %s", p_base, p_kind);
}

}  // namespace

void obex_trace_client_request(UINT8 opcode, tOBEX_HANDLE client, tOBEX_HANDLE session) {
  const char* p_name = OpcodeName(opcode);
  obex_trace(kCoreLevel, "OBEX Core received event 0x%02.2X - (%s)", opcode,
             p_name != nullptr ? p_name : "Unknown or Illegal Request Code");
  obex_trace_handles(kCoreLevel, TRUE, client, session);
}

void obex_trace_ignored(BOOLEAN is_client, UINT8 code, const char* p_reason, tOBEX_HANDLE owner, tOBEX_HANDLE session) {
  char name[32];
  if (is_client)
    IgnoredName(OpcodeName(code), "Request", code == OBEX_REQ_UNREGISTER, name);
  else
    IgnoredName(ConfirmBase(code), "Confirm", code == OBEX_SE_UNDEFINED, name);
  obex_trace(kCoreLevel, "OBEX Core ignoring %s event - %s", name, p_reason);
  obex_trace_handles(kCoreLevel, is_client, owner, session);
}

void obex_trace_server_confirm(UINT8 confirm, BOOLEAN engine_chose, BOOLEAN final, tOBEX_RSP_CODE rsp,
                               tOBEX_HANDLE server, tOBEX_HANDLE session) {
  obex_trace(BT_TRACE_LEVEL_API, "       Response Code : 0x%02.2X - %s", rsp, OBEX_RspText(rsp));
  const char* p_base = ConfirmBase(confirm);
  char name[32];
  if (p_base == nullptr)
    std::snprintf(name, sizeof name, "%s", "Unknown or illegal confirmation");
  else if (engine_chose && (confirm == OBEX_SE_PUT_CONFIRM || confirm == OBEX_SE_GET_CONFIRM))
    std::snprintf(name, sizeof name, "%s (%s)", p_base, final ? "OK" : "CONTINUE");
  else
    std::snprintf(name, sizeof name, "%s", p_base);
  obex_trace(kCoreLevel, "OBEX Core received %s event with %s Response code (0x%02.2X)", name, OBEX_RspText(rsp), rsp);
  obex_trace_handles(kCoreLevel, FALSE, server, session);
}

void obex_trace_server_registering(tOBEX_HANDLE server) {
  obex_trace(kCoreLevel, "OBEX Core Registering Server Handle : 0x%08.8X", server);
}

void obex_trace_server_unregistering(tOBEX_HANDLE server) {
  obex_trace(kCoreLevel, "OBEX Core Unregistering Server Handle : 0x%08.8X", server);
}

void obex_trace_client_unregistering(tOBEX_HANDLE client) {
  obex_trace(BT_TRACE_LEVEL_API, "OBEX Core Unregistering Client Handle : 0x%08.8X", client);
}

void obex_trace_transport_event(UINT32 code, PORT_HANDLE port_handle, BOOLEAN is_client, tOBEX_HANDLE owner,
                                tOBEX_HANDLE session) {
  static constexpr struct {
    UINT32 bit;
    const char* name;
  } kEvents[] = {{PORT_EV_CONNECT_ERR, "Connection Error"},
                 {PORT_EV_TXEMPTY, "Tx Empty"},
                 {PORT_EV_RXCHAR, "Data Received"},
                 {PORT_EV_FC, "Flow Control"}};
  for (const auto& e : kEvents) {
    if (!(code & e.bit)) continue;
    obex_trace(kCoreLevel, "OBEX received '%s' event from transport with handle %d", e.name, port_handle);
    obex_trace_handles(kCoreLevel, is_client, owner, session, TRUE);
  }
}

void obex_trace_timeout(BOOLEAN is_client, tOBEX_HANDLE owner, tOBEX_HANDLE session) {
  obex_trace(kCoreLevel, is_client ? "OBEX Client Timeout" : "OBEX Server Timeout");
  obex_trace_handles(kCoreLevel, is_client, owner, session);
}

}  // namespace tarnwell
