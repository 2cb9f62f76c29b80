// Connections that applications outside the server made themselves and announce by WM_COPYDATA
// to the hidden window, so that the server counts them in its GAP lists, connection statistics
// and standby decision. Each announced connection is a CBtExtApp in the hub's table of 7
// (m_pExtApps). An announcement belongs to the process that sent it: only that process may update
// or end it, and it goes when that process ends. The connection itself stays the announcer's:
// its statistics and its closing go through the radio (ExtConnectionOps), never through the
// server's own port and channel tables, where the same numbers name the server's connections.
#pragma once

#include "platform/base/types.h"
#include "platform/user/windows.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_objects.h"
#include "tarnwell/stack/port_api.h"

namespace tarnwell {

// The announcement record (lpData of the COPYDATASTRUCT).
inline constexpr DWORD kExtAppRecordSize = 48;
// {02BC101F-8A50-4A7E-9BF2-35EEAAD075D8}
inline constexpr GUID kExtAppRecordGuid = {0x02BC101F, 0x8A50, 0x4A7E, {0x9B, 0xF2, 0x35, 0xEE, 0xAA, 0xD0, 0x75, 0xD8}};

struct ExtAppRecord {
  GUID recordId;
  GUID service;
  UINT32 connected;
  UINT16 rfcommHandle;
  UINT16 cid1;
  UINT16 cid2;
  BD_ADDR peer;
};
// The record read from its 48 bytes (GUIDs in their little-endian layout); false when too short.
bool ParseExtAppRecord(const BYTE* data, DWORD size, ExtAppRecord* record);

// What the server may do with another process's connection: statistics and closing, by the
// owner's process id, its handle or channel ids and the peer, only when they match.
struct ExtConnectionOps {
  BOOL (*portStats)(DWORD owner, UINT16 handle, const BD_ADDR peer, PORT_CONNECTION_STATS* stats);
  void (*portClose)(DWORD owner, UINT16 handle, const BD_ADDR peer);
  BOOL (*l2capStats)(DWORD owner, UINT16 cid1, UINT16 cid2, const BD_ADDR peer, PORT_CONNECTION_STATS* stats);
  void (*l2capClose)(DWORD owner, UINT16 cid1, UINT16 cid2, const BD_ADDR peer);
};

// The operations through the machine's radio service (the default).
const ExtConnectionOps* ExtConnectionOpsOfRadioService();

class CBtExtApp : public CBtApp {
 public:
  CBtExtApp(const BD_ADDR peer, const GUID& uuid, DWORD owner);
  ~CBtExtApp() override;

  // The window's WM_COPYDATA: 1 taken, 0 rejected. The sender is MessageSenderProcessId().
  static LRESULT HandleCopyData(WPARAM wParam, const COPYDATASTRUCT* record);
  // The table's first entry of the address and UUID whose announcer lives; null when none.
  // Under CStackLock.
  static CBtExtApp* Find(const GUID& uuid, const BD_ADDR peer);
  // The announced connection's statistics (zero when it is not active or not the announcer's).
  void GetConnectionStats(PORT_CONNECTION_STATS* stats) override;
  // Closes the announced connection and destroys the object (the GAP client's removal).
  void Disconnect();
  // Objects whose device has no record with a link up (device down or lost reports), or whose
  // announcer has ended.
  static void DeleteAllDisconnectedObjects();
  // Objects whose announcer has ended.
  static void DeleteEndedAnnouncers();
  static void DeleteAll();
  static void ClearTable();

  // The operations on announced connections (null: none; the radio service's at start).
  static void SetConnectionOps(const ExtConnectionOps* ops);

  UINT16 m_hRfcom = 0;
  UINT16 m_cid1 = 0;
  UINT16 m_cid2 = 0;
  DWORD m_owner = 0;

 private:
  static CBtExtApp* Create(const BD_ADDR peer, const GUID& uuid, DWORD owner);
  static LONG CreateRfcom(const BD_ADDR peer, const GUID& uuid, DWORD owner, UINT16 handle);
  static LONG CreateL2cap(const BD_ADDR peer, const GUID& uuid, DWORD owner, UINT16 cid1, UINT16 cid2);
};

}  // namespace tarnwell
