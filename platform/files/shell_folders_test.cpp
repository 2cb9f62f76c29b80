#include "platform/files/shell_folders.h"

#include <cstdlib>

#include "platform/base/errors.h"
#include "platform/files/files_fixture.h"
#include "platform/files/folder_layout.h"
#include "platform/files/system_folders.h"

namespace platform::files {
namespace {

using ShellFoldersTest = testing::FilesTest;

TEST_F(ShellFoldersTest, FoldersAreLaidOutAsOnWindows7) {
  struct Case {
    int csidl;
    const char16_t* path;
    const char* host;
  };
  const Case cases[] = {
      {CSIDL_PERSONAL, u"C:\\Users\\User\\Documents", "Users/User/Documents"},
      {CSIDL_APPDATA, u"C:\\Users\\User\\AppData\\Roaming", "Users/User/AppData/Roaming"},
      {CSIDL_LOCAL_APPDATA, u"C:\\Users\\User\\AppData\\Local", "Users/User/AppData/Local"},
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData", "ProgramData"},
      {CSIDL_DESKTOPDIRECTORY, u"C:\\Users\\User\\Desktop", "Users/User/Desktop"},
      {CSIDL_DESKTOP, u"C:\\Users\\User\\Desktop", "Users/User/Desktop"},
      {CSIDL_PROGRAMS, u"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs", nullptr},
      {CSIDL_STARTUP, u"C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", nullptr},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files", "Program Files"},
      {CSIDL_SYSTEM, u"C:\\Windows\\system32", "Windows/system32"},
      {CSIDL_WINDOWS, u"C:\\Windows", "Windows"},
      {CSIDL_PROFILE, u"C:\\Users\\User", "Users/User"},
      {CSIDL_INTERNET_CACHE, u"C:\\Users\\User\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files", nullptr},
  };
  for (const auto& c : cases) {
    WCHAR path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::u16string(path), std::u16string(c.path));
    if (c.host) {
      EXPECT_TRUE(std::filesystem::is_directory(Drive() / c.host)) << c.host;
    }
    char narrow[MAX_PATH];
    EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, narrow, c.csidl, FALSE));
  }
  EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

  // Known folders without a CSIDL number.
  const struct {
    KNOWNFOLDERID id;
    const char16_t* path;
    const char* host;
  } known[] = {
      {FOLDERID_Contacts, u"C:\\Users\\User\\Contacts", "Users/User/Contacts"},
      {FOLDERID_Downloads, u"C:\\Users\\User\\Downloads", "Users/User/Downloads"},
  };
  for (const auto& k : known) {
    PWSTR text = nullptr;
    EXPECT_EQ(SHGetKnownFolderPath(k.id, 0, nullptr, &text), S_OK) << k.host;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), std::u16string(k.path));
    std::free(text);
    EXPECT_TRUE(std::filesystem::is_directory(Drive() / k.host)) << k.host;
  }
  WCHAR path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_DRIVES, nullptr, 0, path), E_INVALIDARG);
}

TEST_F(ShellFoldersTest, MissingFoldersAndCreation) {
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\Users\\User\\Music"));
  WCHAR path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_MYMUSIC, nullptr, 0, path), S_FALSE);
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\User\\Music");
  char narrow[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_MYMUSIC, nullptr, 0, narrow), E_FAIL);
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYMUSIC, FALSE));
  PWSTR known = nullptr;
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Music, 0, nullptr, &known), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(known, nullptr);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Music, KF_FLAG_CREATE, nullptr, &known), S_OK);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(std::u16string(known), u"C:\\Users\\User\\Music");
  std::free(known);
  EXPECT_TRUE(std::filesystem::is_directory(Drive() / "Users" / "User" / "Music"));

  ASSERT_TRUE(RemoveDirectoryW(u"C:\\Users\\User\\Music"));
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_MYMUSIC | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(Drive() / "Users" / "User" / "Music"));
}

TEST_F(ShellFoldersTest, AnotherUserNamesTheProfileItsFoldersAndTheEnvironment) {
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_LOCAL_APPDATA, FALSE));  // the drive is laid out
  SetUserName(u"Zo\u00EB M\u00FCller");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROFILE, FALSE));
  const std::u16string profile = path;
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_LOCAL_APPDATA, FALSE));
  const std::u16string local = path;
  WCHAR user[64];
  GetEnvironmentVariableW(u"USERNAME", user, 64);
  const std::u16string userVariable = user;
  GetEnvironmentVariableW(u"USERPROFILE", user, 64);
  const std::u16string profileVariable = user;
  const char* inherited = std::getenv("PLATFORM_USER_NAME");
  const std::string inheritedName = inherited ? inherited : "";
  SetUserName(u"User");

  EXPECT_EQ(profile, u"C:\\Users\\Zo\u00EB M\u00FCller");
  EXPECT_EQ(local, u"C:\\Users\\Zo\u00EB M\u00FCller\\AppData\\Local");
  EXPECT_NE(GetFileAttributesW(local.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(userVariable, u"Zo\u00EB M\u00FCller");
  EXPECT_EQ(profileVariable, profile);
  EXPECT_EQ(inheritedName, "Zo\xC3\xAB M\xC3\xBCller");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROFILE, FALSE));
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\User");
}

TEST_F(ShellFoldersTest, SystemFoldersModuleAndEnvironment) {
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
  char narrow[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryA(narrow, MAX_PATH), 19u);
  EXPECT_STREQ(narrow, "C:\\Windows\\system32");
  EXPECT_EQ(GetSystemDirectoryA(narrow, 5), 20u);

  std::u16string saved = ModulePath();
  SetModulePath(u"C:\\Program Files\\Corvane\\Tarnwell\\tarnwell.exe");
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH), 46u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Program Files\\Corvane\\Tarnwell\\tarnwell.exe");
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(narrow, "C:\\Prog");
  SetModulePath(saved);

  EXPECT_EQ(ExpandEnvironmentStringsW(u"%SystemRoot%\\x;%userprofile%;%NoSuch%;100%", buffer, MAX_PATH), 41u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\x;C:\\Users\\User;%NoSuch%;100%");
  EXPECT_EQ(ExpandEnvironmentStringsA("%APPDATA%", narrow, 4), 30u);
  EXPECT_EQ(GetEnvironmentVariableW(u"temp", buffer, MAX_PATH), 32u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Users\\User\\AppData\\Local\\Temp");
  EXPECT_EQ(GetEnvironmentVariableA("ProgramFiles", narrow, 3), 17u);
  EXPECT_EQ(GetEnvironmentVariableA("NoSuchVariable", narrow, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_TRUE(SetEnvironmentVariableA("MyVar", "v"));
  EXPECT_EQ(GetEnvironmentVariableA("MYVAR", narrow, MAX_PATH), 1u);
  EXPECT_TRUE(SetEnvironmentVariableA("myvar", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("MyVar", narrow, MAX_PATH), 0u);
}

}  // namespace
}  // namespace platform::files
