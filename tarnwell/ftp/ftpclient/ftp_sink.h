// IFTPSink: the one interface through which the file-transfer client reports to its owner. A plain
// interface of virtual operations without reference counting; every operation takes the FTP handle
// first and returns 0. The client flag is 1 for a client session (the client always passes 1).
// The "reason" texts are the Description of the peer's answer (null when none); they and the
// names belong to the caller and live only during the call.
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

class IFTPSink {
 public:
  virtual LONG OnOpen(LONG handle, LONG clientFlag, LONG error) = 0;
  virtual LONG OnClose(LONG handle, LONG ignored, LONG clientFlag, LONG error) = 0;
  virtual LONG OnPut(LONG handle, const WCHAR* name, const WCHAR* reason, LONG clientFlag, LONG error) = 0;
  virtual LONG OnGet(LONG handle, const WCHAR* name, const WCHAR* reason, LONG clientFlag, LONG error) = 0;
  // The listing as zero-terminated UTF-16 XML text (null on failure).
  virtual LONG OnFolderListing(LONG handle, const WCHAR* listing, const WCHAR* reason, LONG clientFlag,
                               LONG error) = 0;
  // folderType: 1 the root, 2 the parent, 3 a named child folder.
  virtual LONG OnChangeFolder(LONG handle, LONG folderType, const WCHAR* name, const WCHAR* reason, LONG clientFlag,
                              LONG error) = 0;
  // event: 1 put, 2 get.
  virtual LONG OnProgress(LONG handle, LONG event, const WCHAR* name, LONG current, LONG total, LONG clientFlag,
                          LONG error) = 0;
  virtual LONG OnDelete(LONG handle, const WCHAR* name, const WCHAR* reason, LONG clientFlag, LONG error) = 0;
  virtual LONG OnAbort(LONG handle, const WCHAR* reason, LONG clientFlag, LONG error) = 0;
  virtual LONG OnCreate(LONG handle, const WCHAR* name, const WCHAR* reason, LONG clientFlag, LONG error) = 0;

 protected:
  virtual ~IFTPSink() = default;
};

}  // namespace tarnwell
