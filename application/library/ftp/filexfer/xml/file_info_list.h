// The file-transfer client's view of the remote folder: one record per listed entry, in listing
// order, read with a first/next cursor.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace ashgrove {

struct FtpFileInfo {
  std::u16string name;
  DWORD attributes;  // 0x10 folder; 1 readable, 2 writable, 4 deletable
  DWORD date;        // year * 10000 + month * 100 + day
  DWORD time;        // hour * 10000 + minute * 100 + second
  DWORD size;
};

class CFileInfoList {
 public:
  // Records without a name are not added.
  void Append(FtpFileInfo info);
  void Clear();
  std::size_t GetCount() const { return entries_.size(); }
  const std::vector<FtpFileInfo>& entries() const { return entries_; }

  // Null at the end.
  const FtpFileInfo* GetFirst();
  const FtpFileInfo* GetNext();

 private:
  std::vector<FtpFileInfo> entries_;
  std::size_t cursor_ = 0;
};

}  // namespace ashgrove
