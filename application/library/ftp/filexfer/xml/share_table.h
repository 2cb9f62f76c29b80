// What the folder reader needs of the file-transfer server's share table: its occupied slots in
// slot order (handles 1 to 32, 0 for none), each with its folder path and display name.
#pragma once

#include <string>

namespace ashgrove {

class IShareTable {
 public:
  virtual ~IShareTable() = default;
  // The handle of the first occupied slot, or 0.
  virtual int GetFirstShare() const = 0;
  // The handle of the next occupied slot after `handle`, or 0.
  virtual int GetNextShare(int handle) const = 0;
  // False for a handle that names no share.
  virtual bool GetShareInfo(int handle, std::u16string* folderPath, std::u16string* displayName) const = 0;
};

}  // namespace ashgrove
