// Test support for the profiles: a fresh machine with the outside libraries, the object-push
// service's settings, an inbox, and files read and written by Windows path.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/hosts/outside_libraries.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/file_layer_testing.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/profiles/opp_types.h"

namespace tarnwell::testing {

inline constexpr char16_t kInbox[] = u"C:\\Inbox";

class ProfilesTest : public ConfigTest {
 protected:
  ProfilesTest() {
    platform::hosts::RegisterOutsideLibraries();
    CreateDirectoryW(kInbox, nullptr);
  }

  // The object-push service's settings: business cards, calendar, notes, messages, other.
  static void SetAccept(DWORD cards, DWORD calendar, DWORD notes, DWORD messages, DWORD other) {
    CBTOPPServiceCfg push;
    push.Read();  // the one entry of the service, once there is one
    push.m_uuid = 0x1105;
    push.m_inboxDirectory = "C:\\Inbox";
    push.m_acceptBusinessCards = cards;
    push.m_acceptCalendarItems = calendar;
    push.m_acceptNotes = notes;
    push.m_acceptEmailMessages = messages;
    push.m_acceptOther = other;
    ASSERT_EQ(push.Save(), ERROR_SUCCESS);
  }

  static void WriteFile(const std::u16string& path, const std::string& bytes) { WriteBtFile(path, bytes); }
  // The file's bytes; "<none>" when it cannot be read.
  static std::string ReadFile(const std::u16string& path) { return ReadBtFile(path); }

  // The names of the files of a folder, sorted.
  static std::vector<std::string> Files(const std::u16string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const std::u16string pattern = folder + u"\\*";
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::u16string name = found.cFileName;
      if (name == u"." || name == u"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      names.push_back(platform::text::Utf16ToUtf8(name));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::u16string ShellFolder(int csidl) {
    WCHAR path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
  }

  static std::u16string TempFolder() {
    WCHAR path[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, path);
    return std::u16string(path, n);
  }
};

}  // namespace tarnwell::testing
