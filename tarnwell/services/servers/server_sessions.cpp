/*
 * Keeps the open sessions and works out from them what a service shows and reports. Opened and
 * Closed update the table and the count, refresh the service's peer fields through ShowPeer and
 * return a state record for the caller to send. The count decides whether the service is
 * connected, the table which peer it shows.
 */
#include "tarnwell/services/servers/server_sessions.h"

#include <algorithm>
#include <cstring>

#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"

namespace tarnwell {

namespace {

constexpr BD_ADDR kSeveral = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool SamePeer(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, sizeof(BD_ADDR)) == 0; }

LocalServiceState Record(UINT32 state, const BD_ADDR peer, const std::string& name, const GUID& guid) {
  LocalServiceState record;
  record.SetState(state);
  record.SetName(name.substr(0, LocalServiceState::kNameSize - 1));
  record.SetUuid(guid);
  record.SetPeer(peer);
  // Looked up once, without waiting: the BTU task carries every session and the stack's traffic.
  if (const CBtRemDevInfo* device = CBtRemDevInfo::Find(peer)) record.SetPeerName(device->m_name);
  return record;
}

}  // namespace

// Compares every used entry with the first used one: peers A, A give FALSE, while A, A, B give
// TRUE at the third entry.
BOOL CServerSessions::HasSeveralPeers() const {
  if (m_count == 0) return FALSE;
  const BD_ADDR* first = nullptr;
  for (const Session& s : m_sessions) {
    if (!s.handle) continue;
    if (!first) first = &s.peer;
    else if (!SamePeer(*first, s.peer)) return TRUE;
  }
  return FALSE;
}

// The peer the base shows: "Multiple" for several, else the peer with its class and name from the
// device records (looked up once: the record exists while the link is up).
void CServerSessions::ShowPeer(CBtService& service, const BD_ADDR peer) const {
  // Clearing first supplies the terminator, since neither copy below writes one, and removes the
  // previous peer's name.
  std::memset(service.m_BdName, 0, sizeof service.m_BdName);
  if (HasSeveralPeers()) {
    std::memcpy(service.m_peer, kSeveral, sizeof(BD_ADDR));
    std::memcpy(service.m_BdName, "Multiple", 8);
    return;
  }
  std::memcpy(service.m_peer, peer, sizeof(BD_ADDR));
  if (const CBtRemDevInfo* device = CBtRemDevInfo::Find(peer)) {
    std::memcpy(service.m_DevClass, device->m_class, sizeof(DEV_CLASS));
    std::memcpy(service.m_BdName, device->m_name.data(), std::min(device->m_name.size(), sizeof service.m_BdName - 1));
  }
}

LocalServiceState CServerSessions::Opened(CBtService& service, tOBEX_HANDLE session, PORT_HANDLE port,
                                          const BD_ADDR peer, const std::string& name, const GUID& guid) {
  for (Session& s : m_sessions)
    if (s.port == 0) {
      s.handle = session;
      s.port = port;
      std::memcpy(s.peer, peer, sizeof(BD_ADDR));
      break;
    }
  ++m_count;
  service.m_connected = TRUE;
  // Must follow the storing of the entry, because ShowPeer judges from the table whether there are
  // several peers.
  ShowPeer(service, peer);
  return Record(2, peer, name, guid);
}

LocalServiceState CServerSessions::Closed(CBtService& service, tOBEX_HANDLE session, const std::string& name,
                                          const GUID& guid) {
  // Lowered even if the session is not in the table, as one that found no free entry was still
  // counted. The record then carries an all-zero peer.
  Uncount();
  BD_ADDR closed{};
  // Handle 0 is excluded because it would match a free entry.
  for (Session& s : m_sessions)
    if (s.handle == session && session != 0) {
      std::memcpy(closed, s.peer, sizeof closed);
      s = Session{};
      break;
    }
  if (m_count == 0) {
    service.m_connected = FALSE;
  } else {
    // Any remaining entry will do, as ShowPeer itself changes to "Multiple" when needed: if A
    // closes out of A, B, B, the service shows B.
    for (const Session& s : m_sessions)
      if (s.port) {
        ShowPeer(service, s.peer);
        break;
      }
  }
  return Record(0, closed, name, guid);
}

void CServerSessions::GetConnectionStats(const BD_ADDR peer, PORT_CONNECTION_STATS* stats) const {
  if (!stats) return;
  stats->status = stats->signal = stats->bytes_sent = stats->bytes_received = 0;
  for (const Session& s : m_sessions)
    if (s.port && SamePeer(s.peer, peer)) {
      PORT_GetConnectionStats(s.port, stats);
      return;
    }
}

}  // namespace tarnwell
