#include "application/library/quillet/attachment_files.h"

#include <algorithm>

#include "platform/files/files.h"
#include "platform/files/shell_folders.h"
#include "platform/kernel/handles.h"

namespace quillet {

namespace {

constexpr std::size_t kMaxNameLength = 200;

bool IsForbidden(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'\\' || c == u'|' ||
         c == u'?' || c == u'*' || c == 0x7F;
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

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
    if (!IsForbidden(c)) safe.push_back(c);
  while (!safe.empty() && (safe.front() == u'.' || safe.front() == u' ')) safe.erase(safe.begin());
  while (!safe.empty() && (safe.back() == u'.' || safe.back() == u' ')) safe.pop_back();
  if (safe.size() > kMaxNameLength) safe.erase(0, safe.size() - kMaxNameLength);  // keep the extension
  return safe.empty() ? WString(u"attachment") : safe;
}

WString AttachmentPath(int index, std::u16string_view fileName) {
  return InternetCacheFolder() + u"\\" + Ascii(std::to_string(index)) + SafeAttachmentName(fileName);
}

bool WriteAttachmentFile(const WString& path, std::string_view bytes) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

std::optional<std::string> ReadAttachmentFile(const WString& path) {
  FileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  std::string content;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
  return content;
}

void DeleteAttachmentFiles(const MessageItem& message) {
  for (const auto& attachment : message.attachments)
    DeleteFileW(AttachmentPath(attachment.index, attachment.fileName).c_str());
}

}  // namespace quillet
