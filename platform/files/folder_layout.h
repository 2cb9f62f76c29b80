// The folders of a Windows 7 installation with its one user, as the shell's known folders name
// them, and the laying out of a new drive C: with them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform::files {

// The machine's one user, whose profile is C:\Users\<name>: "User" unless PLATFORM_USER_NAME
// (UTF-8) names another. SetUserName changes it for this process and the processes it starts;
// the new user's standard folders are laid out on the drive's next use.
std::u16string UserName();
void SetUserName(std::u16string_view name);

struct StandardFolder {
  int csidl;              // the CSIDL number, -1 when the folder has none
  GUID id;                // the known folder's identifier
  std::u16string path;    // full Windows path
  bool hidden;            // Windows marks it hidden
};

// The folders for the present user; a list once given stays valid for the process's life.
const std::vector<StandardFolder>& StandardFolders();

// The host path, below a drive folder, of a full Windows path on drive C:.
std::filesystem::path HostPathOnDrive(const std::filesystem::path& driveRoot, std::u16string_view windowsPath);

// Creates every standard folder under a new, empty drive folder.
void LayOutDrive(const std::filesystem::path& driveRoot);

}  // namespace platform::files
