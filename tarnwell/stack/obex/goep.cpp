#include "tarnwell/stack/obex/goep.h"

#include <cstring>
#include <string>

#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

std::string Narrow(const WCHAR* p_text) {
  if (p_text == nullptr) return "NULL";
  std::string out;
  for (const WCHAR* p = p_text; *p != 0; ++p) out.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  return out;
}

UINT32 Units(const WCHAR* p_text) {
  UINT32 n = 0;
  while (p_text[n] != 0) ++n;
  return n + 1;
}

}  // namespace

tOBEX_STATUS GOEP_GetReq(tOBEX_HANDLE client, tOBEX_HANDLE session, WCHAR* p_name, char* p_type, UINT8 final,
                         tOBEX_HEADERS* p_hdrs) {
  goep_trace(BT_TRACE_LEVEL_EVENT, "GOEP:  SEND Get Req:  cli %#lx, ses %#lx, name %s, type %s;  final %s",
             static_cast<unsigned long>(client), static_cast<unsigned long>(session), Narrow(p_name).c_str(),
             p_type != nullptr ? p_type : "NULL", obex_trace_bool(final));
  if (p_hdrs == nullptr) p_hdrs = OBEX_AllocHeaders();
  if (p_hdrs == nullptr) {
    OBEX_FreeBuf(p_name);
    OBEX_FreeBuf(p_type);
    goep_trace_result("GOEP:  Get Req", OBEX_FAIL);
    return OBEX_FAIL;
  }
  if (p_name != nullptr) {
    p_hdrs->flags |= OBEX_HF_NAME;
    p_hdrs->p_name = p_name;
    p_hdrs->name_len = Units(p_name);
  }
  if (p_type != nullptr) {
    p_hdrs->flags |= OBEX_HF_TYPE;
    p_hdrs->p_type = reinterpret_cast<BYTE*>(p_type);
    p_hdrs->type_len = static_cast<UINT16>(std::strlen(p_type) + 1);
  }
  const tOBEX_STATUS status = OBEX_GetReq(client, session, final, p_hdrs);
  goep_trace_result("GOEP:  Get Req", status);
  return status;
}

tOBEX_STATUS GOEP_OpenReq(tOBEX_HANDLE client, tOBEX_HANDLE* p_session, UINT8 scn, const BYTE* p_bd_addr,
                          tOBEX_HEADERS* p_hdrs) {
  goep_trace(BT_TRACE_LEVEL_EVENT, "GOEP:  SEND Open Req:  cli %#lx, scn %d)", static_cast<unsigned long>(client), scn);
  if (p_hdrs == nullptr) p_hdrs = OBEX_AllocHeaders();
  if (p_hdrs == nullptr) {
    goep_trace_result("GOEP:  Open Req", OBEX_FAIL);
    return OBEX_FAIL;
  }
  const tOBEX_STATUS status = OBEX_OpenReq(client, scn, p_bd_addr, OBEX_MAX_PACKET_LEN, p_hdrs, p_session);
  if (status != OBEX_SUCCESS)
    goep_trace_result("GOEP:  Open Req", status);
  else
    goep_trace(BT_TRACE_LEVEL_EVENT, "GOEP:  Open Req obtains session %#lx", static_cast<unsigned long>(*p_session));
  return status;
}

tOBEX_STATUS GOEP_ReOpenReq(tOBEX_HANDLE client, tOBEX_HANDLE session, UINT8 scn, const BYTE* p_bd_addr,
                            tOBEX_HEADERS* p_hdrs) {
  goep_trace(BT_TRACE_LEVEL_EVENT, "GOEP:  SEND ReOpen Req:  cli %#lx, ses %#lx, scn %d)",
             static_cast<unsigned long>(client), static_cast<unsigned long>(session), scn);
  if (p_hdrs == nullptr) p_hdrs = OBEX_AllocHeaders();
  if (p_hdrs == nullptr) {
    goep_trace_result("GOEP:  ReOpen Req", OBEX_FAIL);
    return OBEX_FAIL;
  }
  const tOBEX_STATUS status = OBEX_ReOpenReq(client, session, scn, p_bd_addr, OBEX_MAX_PACKET_LEN, p_hdrs);
  if (status != OBEX_SUCCESS)
    goep_trace_result("GOEP:  ReOpen Req", status);
  else
    goep_trace(BT_TRACE_LEVEL_EVENT, "GOEP:  ReOpen Req successful");
  return status;
}

tOBEX_STATUS GOEP_PutCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs) {
  goep_trace(BT_TRACE_LEVEL_EVENT, "GOEP:  SEND Put Cnf:  srv %#lx, ses %#lx, rsp %s, headers %#lx)",
             static_cast<unsigned long>(server), static_cast<unsigned long>(session), OBEX_RspText(rsp),
             static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(p_hdrs)));
  const tOBEX_STATUS status = OBEX_PutCnf(server, session, 0, rsp, p_hdrs);
  goep_trace_result("GOEP:  Put Cnf", status);
  return status;
}

tOBEX_STATUS GOEP_GetCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, BYTE* p_body, UINT32 body_len, UINT8 final,
                         tOBEX_RSP_CODE rsp, tOBEX_HEADERS* p_hdrs) {
  goep_trace(BT_TRACE_LEVEL_EVENT, "GOEP:  SEND Get Cnf:  srv %#lx, ses %#lx, rsp %s, headers %#lx)",
             static_cast<unsigned long>(server), static_cast<unsigned long>(session), OBEX_RspText(rsp),
             static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(p_hdrs)));
  goep_trace(BT_TRACE_LEVEL_EVENT, "                      body len %ld, final %s", static_cast<long>(body_len),
             obex_trace_bool(final));
  if (p_body != nullptr && body_len != 0) {
    if (p_hdrs == nullptr) p_hdrs = OBEX_AllocHeaders();
    if (p_hdrs == nullptr) {
      OBEX_FreeBuf(p_body);
      goep_trace_result("GOEP:  Get Cnf", OBEX_ERR_RESOURCES);
      return OBEX_ERR_RESOURCES;
    }
    OBEX_SetBody(p_hdrs, p_body, body_len, final);
  } else {
    OBEX_FreeBuf(p_body);
  }
  const tOBEX_STATUS status = OBEX_GetCnf(server, session, 0, rsp, final, p_hdrs);
  goep_trace_result("GOEP:  Get Cnf", status);
  return status;
}

tOBEX_STATUS GOEP_OpenCnf(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_RSP_CODE rsp, BYTE* p_who,
                          UINT16 who_len, UINT16 mtu, tOBEX_HEADERS* p_hdrs) {
  goep_trace(BT_TRACE_LEVEL_EVENT, "GOEP:  SEND Open Cnf:  srv %#lx, ses %#lx, rsp %s",
             static_cast<unsigned long>(server), static_cast<unsigned long>(session), OBEX_RspText(rsp));
  if (p_hdrs == nullptr) p_hdrs = OBEX_AllocHeaders();
  if (p_hdrs != nullptr) {
    p_hdrs->flags |= OBEX_HF_WHO;
    p_hdrs->p_who = p_who;
    p_hdrs->who_len = who_len;
  } else {
    OBEX_FreeBuf(p_who);
  }
  // An error response refuses the CONNECT: the status says so, so the session does not stay.
  const UINT32 refused = rsp >= OBEX_RSP_FIRST_ERROR ? 1 : 0;
  const tOBEX_STATUS status = OBEX_OpenCnf(server, session, refused, rsp, mtu, p_hdrs);
  goep_trace_result("GOEP:  Open Cnf", status);
  return status;
}

}  // namespace tarnwell
