// A test's FTP sink that hears only how a client's opening ended: every other report is taken
// and dropped.
#pragma once

#include "tarnwell/ftp/ftpclient/ftp_sink.h"

namespace tarnwell::testing {

class FtpOpenSink : public IFTPSink {
 public:
  LONG OnClose(LONG, LONG, LONG, LONG) override { return 0; }
  LONG OnPut(LONG, const WCHAR*, const WCHAR*, LONG, LONG) override { return 0; }
  LONG OnGet(LONG, const WCHAR*, const WCHAR*, LONG, LONG) override { return 0; }
  LONG OnFolderListing(LONG, const WCHAR*, const WCHAR*, LONG, LONG) override { return 0; }
  LONG OnChangeFolder(LONG, LONG, const WCHAR*, const WCHAR*, LONG, LONG) override { return 0; }
  LONG OnProgress(LONG, LONG, const WCHAR*, LONG, LONG, LONG, LONG) override { return 0; }
  LONG OnDelete(LONG, const WCHAR*, const WCHAR*, LONG, LONG) override { return 0; }
  LONG OnAbort(LONG, const WCHAR*, LONG, LONG) override { return 0; }
  LONG OnCreate(LONG, const WCHAR*, const WCHAR*, LONG, LONG) override { return 0; }
};

}  // namespace tarnwell::testing
