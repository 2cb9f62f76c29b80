// The folder object of the file-transfer component: reads a folder of the machine, or the
// server's share table, into an entry list and writes that list as a folder-listing document
// ("x-obex/folder-listing", UTF-8 without a byte-order mark).
#pragma once

#include <list>
#include <string>

#include "application/library/ftp/filexfer/xml/ec_string.h"
#include "application/library/ftp/filexfer/xml/share_table.h"
#include "application/library/ftp/filexfer/xml/xml_generator.h"
#include "platform/files/files.h"

namespace ashgrove {

// Elements and attributes a listing may carry: the elements in bits 0-2, the attributes of files
// from bit 4 on, those of folders the same bits twelve places higher.
enum : DWORD {
  XMLFOLDER_FOLDER = 0x1,
  XMLFOLDER_PARENT_FOLDER = 0x2,
  XMLFOLDER_FILE = 0x4,
  XMLFOLDER_NAME = 0x10,
  XMLFOLDER_SIZE = 0x20,
  XMLFOLDER_TYPE = 0x40,
  XMLFOLDER_MODIFIED = 0x80,
  XMLFOLDER_CREATED = 0x100,
  XMLFOLDER_ACCESSED = 0x200,
  XMLFOLDER_USER_PERM = 0x400,
  XMLFOLDER_GROUP_PERM = 0x800,
  XMLFOLDER_OTHER_PERM = 0x1000,
  XMLFOLDER_GROUP = 0x2000,
  XMLFOLDER_OWNER = 0x4000,
};
inline constexpr int kXmlFolderAttributeShift = 12;
// The three elements and, for files and folders, name, size, modified, created, accessed and
// user-perm.
inline constexpr DWORD kXmlFolderDefaultMask = 0x7B07B7;
// Rights of every item (bits 0-2: 1 read, 2 write, 4 delete), of folders (4-6), hidden items
// (8-10), system items (12-14) and read-only items (28-30, read only when all 0).
inline constexpr DWORD kXmlFolderDefaultPermissions = 0x7777;

class CXMLFolder {
 public:
  // Lists a folder: the parent entry "..", then the sub-folders and then the files, each group in
  // ascending order without case; hidden items are left out. FALSE, with the last error, when the
  // folder cannot be searched (ERROR_NOT_ENOUGH_MEMORY when memory runs out).
  BOOL GetFolderContents(const ECString& path);
  // Lists the shares in table order, each as a folder named by its display name; 1 when at least
  // one share was listed, else 0 (also when memory runs out).
  int GetRootFolderContents(const IShareTable& shares);
  // Writes the entry list as a folder listing; 1 when the document was written whole, 0 for an
  // empty path, a file that cannot be written, a write that came up short or memory running out.
  int WriteFolderListing(const ECString& path);

  DWORD GetPermissions() const { return permissions_; }
  void SetPermissions(DWORD permissions) { permissions_ = permissions; }
  const ECString& GetCurrentFolder() const { return currentFolder_; }
  const std::list<WIN32_FIND_DATAW>& GetEntries() const { return entries_; }

  // The "user-perm" text of an entry under the permission word: "R", "W", "D" in that order.
  static std::u16string UserPermissions(const WIN32_FIND_DATAW& entry, DWORD permissions);

 private:
  BOOL ReadFolder(const ECString& path);
  int ReadShares(const IShareTable& shares);
  XmlResult WriteEntries(ECXMLGenerator& generator) const;

  std::list<WIN32_FIND_DATAW> entries_;
  DWORD attributeMask_ = kXmlFolderDefaultMask;
  ECString currentFolder_;
  DWORD permissions_ = kXmlFolderDefaultPermissions;
};

}  // namespace ashgrove
