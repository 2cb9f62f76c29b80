// Reads a folder listing into the file-transfer client's file-info list: "parent-folder" becomes
// "..", every "folder" and "file" element one record of its name, size, modification time and
// rights. Nothing in an unexpected document fails the parse.
#pragma once

#include "application/library/ftp/filexfer/xml/document_handler.h"
#include "application/library/ftp/filexfer/xml/file_info_list.h"

namespace ashgrove {

class CXcbFtpDocHandler : public ECDocumentHandler {
 public:
  explicit CXcbFtpDocHandler(CFileInfoList& list) : list_(list) {}
  ~CXcbFtpDocHandler() override = default;

  using ECBaseDocumentHandler::Characters;
  int StartElement(const ECString& name, ECAttributeList& attributes) override;
  int EndElement(const ECString& name) override;

 private:
  CFileInfoList& list_;
};

// A "modified" value (YYYYMMDDTHHMMSSZ) as date (YYYYMMDD) and time (HHMMSS); parts that are
// missing read 0. No time-zone conversion is made.
void ParseListingTime(const ECString& value, DWORD* date, DWORD* time);
// A "user-perm" value: 1 (readable) always, 2 with "W", 4 with "D".
DWORD ParseUserPermissions(const ECString& value);

}  // namespace ashgrove
