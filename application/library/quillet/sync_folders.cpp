#include "application/library/quillet/sync_folders.h"

#include "application/library/quillet/library_state.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"

namespace quillet {

namespace {

constexpr std::size_t kMaxPartnerLength = 64;

void DeleteSyncFiles(const WString& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW((folder + u"\\*.*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const WString name(found.cFileName);
      if (name == u"." || name == u"..") continue;
      const WString path = folder + u"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        DeleteSyncFiles(path);
      else if (!WstrContains(name, u".config"))
        DeleteFileW(path.c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

WString DataFolder() {
  WCHAR appData[MAX_PATH + 1] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, appData) < 0) return {};
  WString folder(appData);
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  if (folder.empty()) return {};
  folder += u"\\Quenlan";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

WString SideFolder(bool client) {
  const WString data = DataFolder();
  if (data.empty()) return {};
  WString folder = data + (client ? u"\\client" : u"\\server");
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

WString PartnerFolderPart(std::u16string_view partner) {
  const bool subFolder = !partner.empty() && partner.front() == u'\\';
  if (subFolder) partner.remove_prefix(1);
  WString name;
  for (char16_t c : partner.substr(0, kMaxPartnerLength)) name.push_back(IsFileNameForbidden(c) ? u'_' : c);
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  if (name.empty()) return {};
  return subFolder ? u"\\" + name : name;
}

WString GetSaveFilePrefix() {
  const WString partner = PartnerFolderPart(g_partnerName);
  // A sub-folder partner needs the side folder; a sibling only the data folder.
  const WString data = DataFolder();
  if (data.empty()) return {};
  if (!partner.empty() && partner.front() == u'\\') SideFolder(g_isClient != 0);
  const WString folder = data + (g_isClient ? u"\\client" : u"\\server") + partner;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + u"\\";
}

int ClearSyncHistroy() {
  const WString data = DataFolder();
  if (!data.empty()) DeleteSyncFiles(data);
  return 1;
}

}  // namespace quillet
