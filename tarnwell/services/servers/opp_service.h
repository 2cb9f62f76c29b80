// CBtOppService: the object push server service. It publishes the object push record with the
// formats it accepts, registers the object-push OBEX server on its channel, keeps the table of the
// sessions peers open, reports sessions opening and closing to the GAP client, passes the server's
// questions and notices to the security callbacks, and turns a pushed IrMC command object into a
// synchronisation request.
#pragma once

#include <string>
#include <vector>

#include "tarnwell/config/service_cfg.h"
#include "tarnwell/profiles/opp_server.h"
#include "tarnwell/services/base/bt_service.h"
#include "tarnwell/services/servers/server_sessions.h"

namespace tarnwell {

class CBtOppService : public CBtService {
 public:
  explicit CBtOppService(const GUID* guid);
  ~CBtOppService() override;

  // Re-reads the configuration and applies what changed (security, formats, record).
  void ReadConfig() override;
  // 0 when the server runs, else 0x81000010 (no channel), 0x81000011 (no record) or the OBEX
  // server's registration status. The hub's start.
  LONG Start() override { return StartService(); }
  LONG StartService();
  // Clears the hub's reference and deletes the service.
  void Stop();
  BOOL CreateSdpRecords(UINT8 channel);
  using CBtService::GetConnectionStats;
  void GetConnectionStats(const BD_ADDR peer, PORT_CONNECTION_STATS* stats) override;
  // The user's answer to a question of the server.
  LONG ServerAuth(LONG handle, LONG event, LONG answer, const char* objectName);
  BOOL HasSeveralPeers() const { return m_sessions.HasSeveralPeers(); }

  // The OBEX server's callbacks (BTU task).
  static UINT32 OpenCallback(tOBEX_HANDLE session, const BD_ADDR peer, PORT_HANDLE port);
  static void CloseCallback(tOBEX_HANDLE session);
  static tOAPP_AUTHORIZATION OppEventCallback(UINT32 event, const BD_ADDR peer, const DEV_CLASS peerClass,
                                              const BYTE* peerName, UINT32 value, const WCHAR* objectName);
  // Starts an IrMC synchronisation from the command file's "SYNC:" lines and deletes the file.
  static void StartSynchronize(const BD_ADDR peer, const WCHAR* path);

  const CBTOPPServiceCfg& Config() const { return *static_cast<const CBTOPPServiceCfg*>(m_pCfg); }
  // The record's format codes and the server's type mask by the settings.
  static std::vector<BYTE> SupportedFormats(const CBTOPPServiceCfg& cfg);
  static UINT16 TypeMask(const CBTOPPServiceCfg& cfg);

  CServerSessions m_sessions;
  BYTE m_formats[10] = {};
  BYTE m_formatCount = 0;
  UINT8 m_serverScn = 0;
  UINT32 m_hObexServer = 0;

 private:
  void ApplyConfig();
  void RegisterSecurity();
};

// Data-type bits of "SYNC:" command lines: 0 for any other line.
DWORD OppSyncCommandBit(const std::string& line);
// The lines of a command file as StartSynchronize reads them (a line ends at LF or at CR, whose
// next byte is taken with it; lines over 259 characters are cut there and go on as the next).
std::vector<std::string> OppSyncCommandLines(const std::string& bytes);

}  // namespace tarnwell
