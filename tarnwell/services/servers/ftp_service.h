// CBtFtpService: the file transfer server service. It publishes the file transfer record on its
// own channel, registers the channel's security level, runs the FTP server (tarnwell/ftp) on it,
// keeps the table of the sessions peers open, reports sessions opening and closing to the GAP
// client, and decides for each remote GET, PUT, create, delete and folder creation whether the
// user is asked (a trusted device, or one whose "FTPAuthorizationExpires" date has not passed, is
// not).
#pragma once

#include "tarnwell/config/service_cfg.h"
#include "tarnwell/ftp/ftp_server.h"
#include "tarnwell/services/base/bt_service.h"
#include "tarnwell/services/servers/server_sessions.h"

namespace tarnwell {

class CBtFtpService : public CBtService {
 public:
  static constexpr int kSessions = 9;

  explicit CBtFtpService(const GUID* guid);
  ~CBtFtpService() override;

  // 0 when the server runs, else 0x81000010 (no channel), 0x81000011 (no record) or the FTP
  // server's open status. The hub's start.
  LONG Start() override { return StartService(); }
  LONG StartService();
  // Clears the hub's reference and deletes the service.
  void Stop();
  BOOL CreateSdpRecords();
  // Re-reads the configuration and registers the channel's security level again.
  void ReadConfig() override;
  using CBtService::GetConnectionStats;
  void GetConnectionStats(const BD_ADDR peer, PORT_CONNECTION_STATS* stats) override;
  // The user's answer to a question of the server; 1.
  LONG ServerAuth(LONG handle, LONG event, LONG authorised, const char* name);
  BOOL HasMultiplePeers() const { return m_sessions.HasSeveralPeers(); }

  // The FTP server's callbacks (BTU task, or the answering thread).
  static UINT32 OpenCallback(tOBEX_HANDLE session, const BD_ADDR peer, PORT_HANDLE port);
  static void CloseCallback(tOBEX_HANDLE session);
  static tOAPP_AUTHORIZATION FtpEventCallback(UINT32 event, const BD_ADDR peer, const DEV_CLASS peerClass,
                                              const BYTE* peerName, UINT32 value, const WCHAR* objectName);

  const CBTFTPServiceCfg& Config() const { return *static_cast<const CBTFTPServiceCfg*>(m_pCfg); }

  CServerSessions m_sessions{kSessions};
  UINT8 m_serverScn = 0;

 private:
  void RegisterSecurity();
};

// Whether the device is not to be asked about file transfers: bit 0x40 of its trusted mask, or a
// "FTPAuthorizationExpires" date (an OLE automation date as text) not earlier than now.
bool FtpDeviceTrusted(const BD_ADDR peer);

}  // namespace tarnwell
