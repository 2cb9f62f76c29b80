// The table of the OBEX sessions that peers open on a server service (object push, imaging): the
// session count, the peer the service shows its clients (the peer, or FF:FF:FF:FF:FF:FF with the
// name "Multiple" while sessions of several peers are open), and the local-service-state record of
// each session opening or closing. The caller holds CStackLock and reports the record after
// letting it go.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/services/base/bt_service.h"
#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell {

class CServerSessions {
 public:
  static constexpr int kSessions = 255;
  struct Session {
    tOBEX_HANDLE handle = 0;  // 0: free
    PORT_HANDLE port = 0;     // 0: free
    BD_ADDR peer{};
  };

  // Stores the session in the first free entry (not stored when none is free, but counted) and
  // shows its peer on the service; the record (state 2) of the service's name and GUID.
  LocalServiceState Opened(CBtService& service, tOBEX_HANDLE session, PORT_HANDLE port, const BD_ADDR peer,
                           const std::string& name, const GUID& guid);
  // Forgets the session and shows the remaining peer (or clears the connected flag); the record
  // (state 0) with the closed session's peer.
  LocalServiceState Closed(CBtService& service, tOBEX_HANDLE session, const std::string& name, const GUID& guid);
  // Only lowers the count (a service without its configuration).
  void Uncount() {
    if (m_count) --m_count;
  }
  BOOL HasSeveralPeers() const;
  // The statistics of the first session with a port to that peer (first four counters 0 otherwise).
  void GetConnectionStats(const BD_ADDR peer, PORT_CONNECTION_STATS* stats) const;

  Session m_sessions[kSessions];
  DWORD m_count = 0;

 private:
  void ShowPeer(CBtService& service, const BD_ADDR peer) const;
};

}  // namespace tarnwell
