#include "platform/files/folder_layout.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/base/text.h"
#include "platform/files/attributes.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/files/shell_folders.h"

namespace platform::files {

namespace {

constexpr const char* kUserVariable = "PLATFORM_USER_NAME";

struct UserState {
  std::mutex lock;
  std::u16string name;
  // The folder lists by user name, kept for the process's life so that references stay valid.
  std::map<std::u16string, std::vector<StandardFolder>> folders;
};

UserState& Users() {
  static UserState* state = [] {
    auto* s = new UserState;  // lives for the process
    const char* env = std::getenv(kUserVariable);
    s->name = env && *env ? platform::text::Utf8ToUtf16(env) : u"User";
    return s;
  }();
  return *state;
}

std::vector<StandardFolder> FoldersOf(const std::u16string& user) {
  const std::u16string profile = u"C:\\Users\\" + user;
  const std::u16string roaming = profile + u"\\AppData\\Roaming";
  const std::u16string local = profile + u"\\AppData\\Local";
  const std::u16string programs = roaming + u"\\Microsoft\\Windows\\Start Menu\\Programs";
  return {
      {CSIDL_PROFILE, FOLDERID_Profile, profile, false},
      {CSIDL_DESKTOPDIRECTORY, FOLDERID_Desktop, profile + u"\\Desktop", false},
      {CSIDL_PERSONAL, FOLDERID_Documents, profile + u"\\Documents", false},
      {CSIDL_MYPICTURES, FOLDERID_Pictures, profile + u"\\Pictures", false},
      {CSIDL_MYMUSIC, FOLDERID_Music, profile + u"\\Music", false},
      {CSIDL_MYVIDEO, FOLDERID_Videos, profile + u"\\Videos", false},
      {-1, FOLDERID_Contacts, profile + u"\\Contacts", false},
      {-1, FOLDERID_Downloads, profile + u"\\Downloads", false},
      {-1, GUID{}, profile + u"\\AppData", true},
      {CSIDL_APPDATA, FOLDERID_RoamingAppData, roaming, false},
      {CSIDL_LOCAL_APPDATA, FOLDERID_LocalAppData, local, false},
      {-1, GUID{}, local + u"\\Temp", false},
      {CSIDL_INTERNET_CACHE, FOLDERID_InternetCache,
       local + u"\\Microsoft\\Windows\\Temporary Internet Files", true},
      {CSIDL_PROGRAMS, FOLDERID_Programs, programs, false},
      {CSIDL_STARTUP, FOLDERID_Startup, programs + u"\\Startup", false},
      {CSIDL_COMMON_APPDATA, FOLDERID_ProgramData, u"C:\\ProgramData", true},
      {CSIDL_COMMON_PROGRAMS, FOLDERID_CommonPrograms,
       u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", false},
      {CSIDL_PROGRAM_FILES, FOLDERID_ProgramFiles, u"C:\\Program Files", false},
      {-1, GUID{}, u"C:\\Program Files\\Common Files", false},
      {CSIDL_WINDOWS, FOLDERID_Windows, u"C:\\Windows", false},
      {CSIDL_SYSTEM, FOLDERID_System, u"C:\\Windows\\system32", false},
      {-1, GUID{}, u"C:\\Windows\\Temp", false},
      {-1, GUID{}, u"C:\\Users\\Public", false},
  };
}

}  // namespace

std::u16string UserName() {
  auto& s = Users();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.name;
}

void SetUserName(std::u16string_view name) {
  auto& s = Users();
  std::lock_guard<std::mutex> guard(s.lock);
  s.name = std::u16string(name);
  setenv(kUserVariable, platform::text::Utf16ToUtf8(name).c_str(), 1);
}

const std::vector<StandardFolder>& StandardFolders() {
  auto& s = Users();
  std::lock_guard<std::mutex> guard(s.lock);
  auto found = s.folders.find(s.name);
  if (found == s.folders.end()) found = s.folders.emplace(s.name, FoldersOf(s.name)).first;
  return found->second;
}

std::filesystem::path HostPathOnDrive(const std::filesystem::path& driveRoot, std::u16string_view windowsPath) {
  std::filesystem::path host = driveRoot;
  std::u16string_view rest = windowsPath.substr(3);  // below "C:\"
  while (!rest.empty()) {
    std::size_t end = rest.find(u'\\');
    host /= HostName(rest.substr(0, end));
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
  }
  return host;
}

void LayOutDrive(const std::filesystem::path& driveRoot) {
  for (const auto& folder : StandardFolders()) {
    const std::filesystem::path host = HostPathOnDrive(driveRoot, folder.path);
    std::error_code ec;
    std::filesystem::create_directories(host, ec);
    if (folder.hidden) WriteAttributes(host, FILE_ATTRIBUTE_HIDDEN);
  }
}

}  // namespace platform::files
