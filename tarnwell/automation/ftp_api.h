// BTFTPApi: file transfer for client programs. As a client it opens up to five sessions to remote
// folder-browsing servers and browses, reads and writes their folders; as the server's owner it
// creates and removes the file-transfer service. Each method forwards to the hub's operation of
// the same name. The FTP client reports through one IFTPSink of the class that lives as long as
// the process (the hub and the client keep plain pointers to it); each report fires its event on
// every live object of the class.
#pragma once

#include "tarnwell/automation/automation_interfaces.h"
#include "tarnwell/automation/class_shape.h"
#include "tarnwell/ftp/ftpclient/ftp_sink.h"

namespace tarnwell::automation {

class CBTFTPApi final : public ApiClass<CBTFTPApi, IBTFTPApi, DIID__IBTFTPApiEvents, true> {
 public:
  CBTFTPApi();
  ~CBTFTPApi() override;

  HRESULT FTP_ClientOpen(VARIANT addr, VARIANT guid, BSTR szServiceName, LONG* pHandle) override;
  HRESULT FTP_ClientClose(LONG lHandle) override;
  HRESULT FTP_PutFile(LONG lHandle, BSTR szName) override;
  HRESULT FTP_GetFile(LONG lHandle, BSTR szFile, BSTR szLocal) override;
  HRESULT FTP_FolderListing(LONG lHandle) override;
  HRESULT FTP_ChangeFolder(LONG lHandle, BSTR szFolder) override;
  HRESULT FTP_DeleteFile(LONG lHandle, BSTR szFolder) override;
  HRESULT FTP_Abort(LONG lHandle) override;
  HRESULT FTP_Parent(LONG lHandle) override;
  HRESULT FTP_Root(LONG lHandle) override;
  HRESULT FTP_CreateEmpty(LONG lHandle, BSTR szFile) override;
  HRESULT FTP_CreateFolder(LONG lHandle, BSTR szFolder) override;
  HRESULT FTP_CreateServerConnection(VARIANT guid) override;
  HRESULT FTP_RemoveServerConnection() override;

  // The class's sink, given to the hub with every session.
  static IFTPSink& Sink();
};

// The name FTP_GetFile asks the hub for: the five predefined XML entities replaced in one pass;
// nothing when its UTF-8 form does not fit 259 bytes.
std::optional<std::u16string> FtpGetFileName(std::u16string_view name);
// A client's status as an event's error: 1, which would read as success, is E_FAIL.
LONG FtpEventError(LONG error);

namespace ftp_api_testing {
// The throttle's memory back to its start.
void ResetThrottle();
}  // namespace ftp_api_testing

}  // namespace tarnwell::automation
