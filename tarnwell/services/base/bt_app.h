// CBtApp: the base of every client application of the server (one connection to one service of
// one remote device). It keeps the peer, the service, the owner's context, the configuration
// record, the peer's channel and the connection's port, and answers the connection statistics.
// Applications are members of the hub's object family (hub_object.h): the hub starts, counts and
// deletes them through that base.
#pragma once

#include <memory>
#include <string>

#include "platform/base/types.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_object.h"
#include "tarnwell/stack/port_api.h"

namespace tarnwell {

class CBtApp : public CBtHubObject {
 public:
  // Ends a running device inquiry.
  CBtApp(const char* className, void* context, const BD_ADDR peer, const GUID& uuid, const char* name);
  ~CBtApp() override;

  // The status, link, sent and received counters cleared, then the whole record from the
  // connection's port while connected with one; the time counter is the caller's.
  void GetConnectionStats(PORT_CONNECTION_STATS* stats) override;
  // The service name replaced by the name the peer's service of this class is cached under.
  void LookupServiceName();
  // The saved connection shortcut named like the service, when it reads and is for this peer:
  // its application record becomes the configuration and its Name the service name. False when
  // there is no such shortcut (nothing changed).
  bool TakeShortcutConfig();

  // The owner's context (m_connected, m_peer: the family's connected flag and peer).
  void* m_context;
  // The service asked for; for services on the base UUID, Data1 holds the 16-bit class.
  GUID m_uuid;
  std::string m_serviceName;
  DEV_CLASS m_DevClass{};
  BD_NAME m_BdName{};
  // The application's configuration record, made by the derived class.
  std::unique_ptr<CBTAppCfg> m_pCfg;
  // The peer's RFCOMM channel of the service (serial family), 0 when not found.
  BYTE m_Scn = 0;
  PORT_HANDLE m_hRfcomPort = 0;
  // The configuration entry of its class: GUID.
  GUID m_configGuid{};
  // The virtual COM port of the serial family.
  BYTE m_comPort = 0;

 protected:
  void TakeComPort();
};

}  // namespace tarnwell
