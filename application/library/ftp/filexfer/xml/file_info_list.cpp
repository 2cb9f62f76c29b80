#include "application/library/ftp/filexfer/xml/file_info_list.h"

namespace ashgrove {

void CFileInfoList::Append(FtpFileInfo info) {
  if (info.name.empty()) return;
  entries_.push_back(std::move(info));
}

void CFileInfoList::Clear() {
  entries_.clear();
  cursor_ = 0;
}

const FtpFileInfo* CFileInfoList::GetFirst() {
  cursor_ = 0;
  return GetNext();
}

const FtpFileInfo* CFileInfoList::GetNext() {
  if (cursor_ >= entries_.size()) return nullptr;
  return &entries_[cursor_++];
}

}  // namespace ashgrove
