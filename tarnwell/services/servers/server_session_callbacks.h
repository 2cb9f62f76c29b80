// The OBEX servers' session callbacks for a service the hub keeps in one member: a session peers
// open is stored in the service's table and reported to the GAP clients (state 2), a closed one
// forgotten and reported (state 0), each report made after CStackLock is let go. The open answers
// 0 when the hub holds no such service (or it lost its configuration), else 1.
#pragma once

#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/stack_lock.h"

namespace tarnwell {

template <class Service>
UINT32 ServerSessionOpened(Service* const& held, const char* where, tOBEX_HANDLE session, const BD_ADDR peer,
                           PORT_HANDLE port) {
  LocalServiceState record;
  {
    CStackLock lock(where);
    Service* service = held;
    if (!service || !service->m_pCfg) return 0;
    record = service->m_sessions.Opened(*service, session, port, peer, service->Config().m_name,
                                        service->Config().m_guid);
  }
  CBtComIf::ReportLocalServiceState(record);
  return 1;
}

template <class Service>
void ServerSessionClosed(Service* const& held, const char* where, tOBEX_HANDLE session) {
  LocalServiceState record;
  {
    CStackLock lock(where);
    Service* service = held;
    if (!service) return;
    if (!service->m_pCfg) {
      service->m_sessions.Uncount();
      return;
    }
    record = service->m_sessions.Closed(*service, session, service->Config().m_name, service->Config().m_guid);
  }
  CBtComIf::ReportLocalServiceState(record);
}

}  // namespace tarnwell
