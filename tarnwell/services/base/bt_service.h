// CBtService: the base of every server-side profile service. It holds the service's SDP record,
// its started flag, the peer its clients are shown, its configuration and channel, and the
// class-of-device service bits it needs while started; the bits are counted process-wide, so that
// the first started service needing a bit sets it in the local class of device and the last one
// to stop clears it. It also writes the ServiceAvailability and ServiceName attributes and
// registers a server channel's security.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/server/hub_object.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/sdp_types.h"

namespace tarnwell {

struct LocalServiceState;

// Class-of-device service bits (of the class's most significant byte) that services hold.
inline constexpr DWORD kCodNetworking = 0x02;
inline constexpr DWORD kCodRendering = 0x04;
inline constexpr DWORD kCodObjectTransfer = 0x10;
inline constexpr DWORD kCodAudio = 0x20;
inline constexpr DWORD kCodTelephony = 0x40;

// Security level bits of a server channel.
inline constexpr UINT16 kSecInAuthorize = 1;
inline constexpr UINT16 kSecInAuthenticate = 2;
inline constexpr UINT16 kSecInEncrypt = 4;

class CBtService : public CBtHubObject {
 public:
  // The hub's services are made by class name, service class and (when given) the configuration
  // entry's GUID and Name; the entry found by class and name gives Name, GUID and Auto.
  CBtService(const char* className, UINT16 serviceClass, const GUID* guid, const char* name,
             void* context = nullptr);
  // Deactivates.
  ~CBtService() override;

  // Marks the service started with the class-of-device bits and writes the availability.
  void Activate(DWORD codFlags, BYTE availability);
  // Undoes Activate and deletes the service's SDP record; nothing when not started.
  void Deactivate();
  // Attribute 0x0008 ServiceAvailability, when the service holds a record.
  void SetServiceAvailability(BYTE availability);
  // Attribute 0x0100 ServiceName on the record (0: the service's own) from the name (null: the
  // configuration's Name), converted from the ANSI code page to UTF-8.
  BOOL AddServiceName(SDP_RECORD_HANDLE record, const char* name);
  // Registers the acceptor side of an RFCOMM server channel with the level the configuration's
  // Authorization, Authentication and Encryption give. A channel that asks for any of them is
  // registered even when the configuration's SecurityId is 0: it then takes a free identifier.
  // False when nothing could be registered; no level and no SecurityId registers nothing (true).
  static BOOL RegisterServerSecurity(const CBTAppSrvCfg& cfg, UINT8 scn);
  // The peer's class and name from the device records, under CStackLock; false when unknown. For
  // the OBEX servers, which run on the BTU task.
  static BOOL FindPeerDevice(const BD_ADDR peer, DEV_CLASS peerClass, BD_NAME peerName);
  // Whether the device is not to be asked about the service: the bit of its per-user trusted
  // mask, or its expiry date (an OLE automation date as text, that member of the device record)
  // not earlier than now. False when either record cannot be read.
  static bool DeviceTrusted(const BD_ADDR peer, DWORD trustedBit, std::string CBTDevCfg::*expires);

  void ReadConfig() override;
  // The statistics of the service's connection with the peer. The base ignores the peer: the first
  // four counters 0, then, while connected with a port, the port's statistics (services without a
  // port of their own give what the hub's script set).
  using CBtHubObject::GetConnectionStats;
  virtual void GetConnectionStats(const BD_ADDR peer, PORT_CONNECTION_STATS* stats);

  // The live count of started services holding each bit (tests and traces).
  static int CodCount(DWORD bit);

  // The hub's view: service class, configuration entry's GUID, Name and Auto.
  UINT16 m_serviceClass;
  GUID m_guid{};
  std::string m_name;
  DWORD m_auto = 0;
  // Made for one outgoing connection (audio services) rather than as a permanent server.
  bool m_createdForConnection = false;

  // The base's own part (m_connected and m_peer of the root are the connected flag and the peer
  // shown to clients: FF:FF:FF:FF:FF:FF with the name "Multiple" for several peers).
  SDP_RECORD_HANDLE m_hSdpRecord = 0;
  BOOL m_bStarted = FALSE;
  DEV_CLASS m_DevClass{};
  BD_NAME m_BdName{};
  void* m_pContext;
  CBTServiceCfg* m_pCfg = nullptr;  // made and deleted by the derived service
  UINT8 m_scn = 0;
  PORT_HANDLE m_hPort = 0;
  DWORD m_CodFlags = 0;

 private:
  void ReadEntry(const char* name);
  static void CountBits(DWORD flags, bool up);
};

}  // namespace tarnwell
