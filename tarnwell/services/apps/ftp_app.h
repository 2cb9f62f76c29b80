// CBtFtpApp: the client side of the File Transfer profile for one peer. It opens the FTP client
// (ftp_client.h) on the peer's FTP server channel and forwards the folder and file operations,
// identified by its FTP handle, to that client. The client reports straight to the requesting
// automation object's IFTPSink; the application has no callbacks of its own.
//
// The hub keeps up to five applications in its client slots and calls them under CStackLock.
#pragma once

#include "tarnwell/ftp/ftpclient/ftp_client.h"
#include "tarnwell/services/base/bt_app.h"

namespace tarnwell {

class CBtFtpApp : public CBtApp {
 public:
  // handle: the hub's (sequence << 16 | slot), also the FTP client's.
  CBtFtpApp(LONG handle, IFTPSink* sink, const BD_ADDR peer, const GUID& uuid, const char* name);
  // The FTP client's session of the handle closed and forgotten, and the hub's slot emptied when it
  // holds this application; nothing is reported.
  ~CBtFtpApp() override;

  // 0, or 0x8100000E (no configuration record), 0x81000012 (no FTP application record),
  // 0x8100000F (no FTP server channel on the peer), or the FTP client's open result.
  LONG Open();

  LONG Close();
  LONG PutFile(const char16_t* localPath);
  LONG GetFile(const char16_t* remoteName, const char16_t* localFolder);
  LONG FolderListing();
  // A null name goes to the root, ".." to the parent, any other name (".") to that child.
  LONG ChangeFolder(const char16_t* name);
  LONG Root();
  LONG Parent();
  LONG DeleteFile(const char16_t* name);
  LONG Abort();
  LONG CreateFolder(const char16_t* name);
  LONG CreateEmpty(const char16_t* name);
  // The statistics of the FTP client's RFCOMM port (status, link, sent and received 0 without one).
  void GetConnectionStats(PORT_CONNECTION_STATS* stats) override;

  LONG m_handle;
  UINT16 m_sequence;
  UINT16 m_slot;
  BYTE m_channel = 0;
  IFTPSink* m_sink;
};

}  // namespace tarnwell
