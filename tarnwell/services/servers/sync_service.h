// CBtSyncService: the synchronisation server service, through which a phone synchronises its
// phone book, calendar, notes and messages with the PC's PIM while the phone drives. It owns two
// RFCOMM server channels: IrMC synchronisation (the 0x1104 record and the "Sync Command Service"
// 0x1107 record) and SyncML (a SyncML client record), starts the matching engine on each, tells
// the GAP client when a phone connects and disconnects, starts a PC-driven synchronisation when
// the phone sends a sync command, and decides whether a phone may read the owner's card (0.vcf).
//
// The hub keeps at most one, in its synchronisation service slot; the engines' callbacks (BTU
// task) reach it only through that slot, under CStackLock.
#pragma once

#include <string>

#include "tarnwell/config/service_cfg.h"
#include "tarnwell/services/apps/sync_app.h"
#include "tarnwell/services/base/bt_service.h"
#include "tarnwell/sync/smlengine/syncml_engines.h"

namespace tarnwell {

inline constexpr LONG kSyncNoDataType = static_cast<LONG>(0x81000138);
inline constexpr LONG kSyncNoStoreFolder = static_cast<LONG>(0x8100016F);

class CBtSyncService : public CBtService {
 public:
  static constexpr int kMaxDataTypes = 10;

  explicit CBtSyncService(const GUID* guid);
  // Deletes the records held, stops both engines, frees both channels.
  ~CBtSyncService() override;

  // 0, or 0x81000138 (no data type accepted), 0x81000010 (no IrMC channel), 0x81000011 (no IrMC
  // records), 0x8100016F (a store folder cannot be made), or the last engine's translated status.
  LONG Start() override { return StartService(); }
  LONG StartService();
  // Clears the hub's slot and deletes the service.
  void Stop();
  // The two IrMC records on the IrMC channel.
  BOOL CreateSdpRecords();
  // The SyncML record of the class on the channel; its handle, 0 on failure.
  SDP_RECORD_HANDLE CreateSyncMlRecord(const GUID& serviceClass, UINT8 channel, const char* name);
  // The SyncML name, the configuration, the accepted data types and (while active) the records.
  void ReadConfig() override;
  // The user's answer to an owner-card request; 1.
  LONG HandleOwnerRequest(LONG unused, LONG request, LONG response, const char* file);

  // The engines' callbacks.
  static BYTE SyncOpenCallback(const BYTE* peer, PORT_HANDLE port);
  static void SyncCloseCallback(UINT32 status);
  static void SyncCommandCallback(BYTE dataTypes);
  static void SyncOwnerRequest(BYTE request, UINT32 unused);
  void SyncOwnerCallback(BYTE request);

  // The mask both engines take: bit (code - 1) of each accepted code.
  BYTE DataTypeMask() const { return SyncStoresOfList(m_dataTypes, m_dataTypeCount); }
  const CBTSYNCServiceCfg& Config() const { return *static_cast<const CBTSYNCServiceCfg*>(m_pCfg); }

  BYTE m_dataTypes[kMaxDataTypes] = {};
  BYTE m_dataTypeCount = 0;
  UINT8 m_irmcScn = 0;
  UINT8 m_syncMlScn = 0;
  SDP_RECORD_HANDLE m_hCommandRecord = 0;
  SDP_RECORD_HANDLE m_hSyncMlRecord = 0;
  std::string m_syncMlName;

 private:
  void RegisterSecurity();
  void BuildDataTypes();
};

}  // namespace tarnwell
