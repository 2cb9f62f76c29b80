#include "application/library/quillet/attachment_files.h"

#include <algorithm>

#include "application/library/quillet/file_bytes.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"

namespace quillet {

namespace {

constexpr std::size_t kMaxNameLength = 200;

}  // namespace

WString InternetCacheFolder() {
  WCHAR path[MAX_PATH + 1] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path) < 0)
    return {};
  WString folder(path);
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

WString SafeAttachmentName(std::u16string_view name) {
  const auto slash = name.find_last_of(u"/\\");
  if (slash != std::u16string_view::npos) name = name.substr(slash + 1);
  WString safe;
  for (char16_t c : name)
    if (!IsFileNameForbidden(c)) safe.push_back(c);
  while (!safe.empty() && (safe.front() == u'.' || safe.front() == u' ')) safe.erase(safe.begin());
  while (!safe.empty() && (safe.back() == u'.' || safe.back() == u' ')) safe.pop_back();
  if (safe.size() > kMaxNameLength) safe.erase(0, safe.size() - kMaxNameLength);  // keep the extension
  return safe.empty() ? WString(u"attachment") : safe;
}

WString AttachmentPath(int index, std::u16string_view fileName) {
  return InternetCacheFolder() + u"\\" + Ascii(std::to_string(index)) + SafeAttachmentName(fileName);
}

bool WriteAttachmentFile(const WString& path, std::string_view bytes) { return WriteFileBytes(path, bytes); }

std::optional<std::string> ReadAttachmentFile(const WString& path) { return ReadFileBytes(path); }

void DeleteAttachmentFiles(const MessageItem& message) {
  for (const auto& attachment : message.attachments)
    DeleteFileW(AttachmentPath(attachment.index, attachment.fileName).c_str());
}

}  // namespace quillet
