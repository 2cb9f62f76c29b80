// CBtBipService: the imaging responder service, in two variants chosen by a print flag. The
// imaging variant (the imaging entry of the configured services) stores pushed images; the
// printing variant (made with the print services) prints them on the default printer through the
// shell's "print" verb. Each variant allocates a channel for the imaging entry's GUID, publishes
// an imaging responder record, registers the channel's security and its instance of the imaging
// responder, keeps the table of the sessions peers open, reports them to the GAP client, and
// decides on the responder's questions from the device's trust (or asks the user).
#pragma once

#include <string>

#include "platform/shell/shell_context_menu.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/profiles/bip_responder.h"
#include "tarnwell/services/base/bt_service.h"
#include "tarnwell/services/servers/server_sessions.h"

namespace tarnwell {

class CBtBipService : public CBtService {
 public:
  // The hub's reference of the variant.
  static CBtBipService*& HubReference(UINT8 print);

  CBtBipService(const GUID* guid, BOOL print);
  ~CBtBipService() override;

  // Re-reads the configuration; a change re-registers the channel's security and rebuilds the
  // record (the OBEX server keeps its folder until the service is made again).
  void ReadConfig() override;
  // 0 when the responder runs; 0x810001C1 (printing without a default printer), 0x81000010 (no
  // channel), 0x81000011 (no record) or the responder's registration status.
  LONG Start() override { return StartService(); }
  LONG StartService();
  // Clears the hub's reference of its variant and deletes the service.
  void Stop();
  BOOL CreateSdpRecords(UINT8 channel);
  using CBtService::GetConnectionStats;
  void GetConnectionStats(const BD_ADDR peer, PORT_CONNECTION_STATS* stats) override;
  // The user's answer to a question of the responder (objectName: an override, ANSI).
  LONG ServerAuth(LONG handle, LONG event, LONG answer, const char* objectName);

  // The responder's calls (BTU task).
  static UINT32 OpenCallback(tOBEX_HANDLE session, const BD_ADDR peer, PORT_HANDLE port, UINT8 print);
  static void CloseCallback(tOBEX_HANDLE session, UINT8 print);
  static tOAPP_AUTHORIZATION BipEventCallback(UINT32 event, const BD_ADDR peer, const DEV_CLASS peerClass,
                                              const BYTE* peerName, UINT32 value, const WCHAR* objectName,
                                              UINT8 print);
  // Prints the file through its "print" verb: false without a default printer or such a verb.
  static BOOL PrintFile(const char* path);
  // Whether files of the path's extension (that of its last component) offer a "print" verb,
  // asked of a file "BipTemp.<ext>" in the temporary folder.
  static BOOL CanPrintFileType(const char* path);
  // Finds the "print" verb of the file's context menu (the lowest-index one of several) and, with
  // invoke, carries it out. Without a default printer: 1 (nothing to ask).
  static HRESULT InvokePrintVerb(const char16_t* path, bool invoke);
  static HRESULT GetContextMenuForFile(const char16_t* path, IContextMenu** menu);
  // Whether the device may push images without being asked (trusted for imaging, or its
  // "BIPAuthorizationExpires" is still ahead).
  static bool DeviceMayPush(const BD_ADDR peer);

  // What the service gives the responder: its session, device and printing calls.
  static const tBIP_SERVER_HOOKS& ResponderHooks();

  // The default printer's name (the hub's tracker unless a test sets another source).
  using PrinterSource = std::string (*)();
  static void SetDefaultPrinterSource(PrinterSource source);
  static std::string DefaultPrinterName();

  CServerSessions m_sessions;
  BOOL m_print;
  UINT8 m_serverScn = 0;
  UINT32 m_hObexServer = 0;

 private:
  // The variant's configuration, read afresh (printing: "SecurityId" 27).
  CBTServiceCfg* FreshConfig() const;
  void RegisterSecurity();
};

}  // namespace tarnwell
