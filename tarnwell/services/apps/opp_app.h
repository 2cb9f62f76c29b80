// CBtOppApp: the object-push client application. It pushes a file to a peer's object-push
// service, pulls the peer's business card, exchanges cards (push, then pull) or keeps a
// connection open for several pushes, through the OPP client (opp_client.h) whose sink it is.
// Results and progress go to the requesting automation object through the hub's two callbacks.
//
// The hub calls the operations under CStackLock; the sink's calls come on the BTU task and take
// no lock. An application that ends on a sink call clears the hub's slot there and is deleted by
// a thread of its own once it holds CStackLock, so that no hub operation that found it in the
// slot still runs on it.
#pragma once

#include <string>

#include "tarnwell/profiles/opp_client.h"
#include "tarnwell/server/hub_callbacks.h"
#include "tarnwell/services/base/bt_app.h"

namespace tarnwell {

// Operation codes reported to the callbacks.
enum : LONG {
  kOppOpPush = 1,
  kOppOpPull = 2,
  kOppOpExchangePush = 3,
  kOppOpExchangePull = 4,
  kOppOpAbort = 5,
  kOppOpOpen = 6,
  kOppOpClose = 7,
  kOppOpPushEx = 8,
};

// The peer's formats from its SupportedFormatsList values: bit n-1 for each value n, 0xFF for
// 0xFF (any); 0 values are skipped.
BYTE OppPeerFormats(const BYTE* values, LONG count);
// The data type of a path: the first of "vcd", "vcf", "ics", "vcs", "vmg", "vnt" that ends the
// path (without regard to case) and whose bit the peer lists; 0 for anything else.
UINT32 OppDataTypeOfPath(const char16_t* path, BYTE peerFormats);
// The type a pull asks for: vCard 3.0 (2) when listed, else vCard 2.1 (1), else 0.
UINT32 OppPullType(BYTE peerFormats);

class CBtOppApp : public CBtApp, public IOPPSink {
 public:
  CBtOppApp(void* context, tBtOppCallback callback, tBtOppProgressCallback progress, const BD_ADDR peer,
            const GUID& uuid, const char* name, const char16_t* transferFolder, LONG saveOption);
  ~CBtOppApp() override;

  // The hub's entry points (the handle it passes is its own; the application's is the client's).
  LONG Pull(LONG handle);
  LONG PushFile(LONG handle, const char16_t* path);
  LONG Exchange(LONG handle, const char16_t* path);
  LONG OpenConnect(LONG handle);
  LONG PushEx(tBtOppCallback callback, tBtOppProgressCallback progress, const char16_t* path);
  LONG Close(tBtOppCallback callback);
  LONG Abort();
  // The automation object going away: its callbacks are forgotten when it asked for this transfer.
  LONG DetachClient(void* object);
  LONG Release();

  LONG OnOpen(UINT32 handle, UINT32 result, UINT16 port) override;
  LONG OnClose(UINT32 handle, const WCHAR* description, UINT32 result) override;
  LONG OnPut(UINT32 handle, const WCHAR* name, const WCHAR* description, UINT32 result) override;
  LONG OnGet(UINT32 handle, const WCHAR* name, const WCHAR* description, UINT32 result) override;
  LONG OnAbort(UINT32 handle, const WCHAR* description, UINT32 result) override;
  LONG OnProgress(UINT32 handle, UINT32 direction, UINT32 dataType, const WCHAR* name, UINT32 done, UINT32 total,
                  UINT32 result) override;

  BOOL m_opened = FALSE;
  LONG m_operation = 0;
  UINT32 m_dataType = 0;
  BYTE m_peerFormats = 0;
  std::u16string m_objectPath;
  std::u16string m_transferFolder;
  UINT32 m_clientHandle = 0;
  BYTE m_channel = 0;
  void* m_ownerContext;
  LONG m_lastStatus = 0;
  std::u16string m_description;
  LONG m_saveOption;
  tBtOppCallback m_callback;
  tBtOppProgressCallback m_progress;

 private:
  LONG Push(const char16_t* path, LONG operation);
  // The file can be read: 0, else the result of the file layer's error.
  static LONG CheckFile(const char16_t* path);
  void SetSecurity();
  LONG Connect();
  void Report(LONG operation, LONG status, const char16_t* name);
  // Ends the application from a sink call: the hub's slot cleared, the client let go, the report,
  // and the application deleted once CStackLock is free.
  void Finish(LONG operation, LONG status, const std::u16string& name);
  // The "GUID" of the configuration record, reported to the callbacks.
  GUID m_reportGuid{};
};

}  // namespace tarnwell
