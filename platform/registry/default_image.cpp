#include <string>
#include <string_view>

#include "platform/base/text.h"
#include "platform/base/version.h"
#include "platform/files/folder_layout.h"
#include "platform/files/shell_folders.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/session.h"
#include "platform/registry/value_text.h"

namespace platform::registry {

// default_machine.reg, embedded at build time (embed_file.cmake).
extern const unsigned char kDefaultMachineImage[];
extern const std::size_t kDefaultMachineImageSize;

namespace {

std::string TextValue(const std::string& value) { return BytesFromText(text::Utf8ToUtf16(value) + u'\0'); }

// The version values of the machine as it reports itself (Windows 7 SP1 unless set otherwise).
void WriteReportedVersion(Database& db) {
  const auto reported = version::Machine();
  KeyView key;
  bool created = false;
  CreatePath(db, ResolveRoot(db, Root::LocalMachine, true), {u"SOFTWARE", u"Microsoft", u"Windows NT", u"CurrentVersion"},
             u"", key, created);
  const std::string build = std::to_string(reported.build);
  SetValue(db, key.ValuesKey(), u"CurrentVersion", REG_SZ, TextValue(version::CurrentVersionText(reported)));
  SetValue(db, key.ValuesKey(), u"CurrentBuildNumber", REG_SZ, TextValue(build));
  SetValue(db, key.ValuesKey(), u"CurrentBuild", REG_SZ, TextValue(build));
  if (!reported.csdVersion.empty()) SetValue(db, key.ValuesKey(), u"CSDVersion", REG_SZ, TextValue(reported.csdVersion));
}

// The user's "Shell Folders" values, which the shell of a set-up user keeps for programs that
// read the folders from the registry.
void WriteUserShellFolders(Database& db) {
  struct Named {
    int csidl;
    const char16_t* name;
  };
  static constexpr Named kNames[] = {{CSIDL_PERSONAL, u"Personal"},     {CSIDL_DESKTOPDIRECTORY, u"Desktop"},
                                     {CSIDL_APPDATA, u"AppData"},       {CSIDL_LOCAL_APPDATA, u"Local AppData"},
                                     {CSIDL_PROGRAMS, u"Programs"},     {CSIDL_STARTUP, u"Startup"},
                                     {CSIDL_MYPICTURES, u"My Pictures"}, {CSIDL_MYMUSIC, u"My Music"},
                                     {CSIDL_MYVIDEO, u"My Video"},      {CSIDL_INTERNET_CACHE, u"Cache"}};
  KeyView key;
  bool created = false;
  CreatePath(db, ResolveRoot(db, Root::CurrentUser, true),
             {u"Software", u"Microsoft", u"Windows", u"CurrentVersion", u"Explorer", u"Shell Folders"}, u"", key,
             created);
  for (const auto& folder : files::StandardFolders())
    for (const Named& named : kNames)
      if (named.csidl == folder.csidl)
        SetValue(db, key.ValuesKey(), named.name, REG_SZ, BytesFromText(folder.path + u'\0'));
}

}  // namespace

std::string_view DefaultMachineImage() {
  return std::string_view(reinterpret_cast<const char*>(kDefaultMachineImage), kDefaultMachineImageSize);
}

void SeedNewMachine(Database& db) {
  std::vector<RegFileOp> ops;
  RegFileError error;
  // The image is part of the build and its tests parse it: a failure here is a broken build.
  if (!ParseRegFile(DefaultMachineImage(), ops, error) || ApplyRegFileOps(db, ops, error) != ERROR_SUCCESS)
    throw StoreFailure{ERROR_REGISTRY_CORRUPT};
  WriteReportedVersion(db);
  WriteUserShellFolders(db);
}

}  // namespace platform::registry
