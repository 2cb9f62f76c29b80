// The folders of a Windows 7 installation with its one user, as the shell's known folders name
// them, and the laying out of a new drive C: with them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform::files {

// The machine's one user, whose profile is C:\Users\<name>.
std::u16string UserName();

struct StandardFolder {
  int csidl;              // the CSIDL number, -1 when the folder has none
  GUID id;                // the known folder's identifier
  std::u16string path;    // full Windows path
  bool hidden;            // Windows marks it hidden
};

const std::vector<StandardFolder>& StandardFolders();

// Creates every standard folder under a new, empty drive folder.
void LayOutDrive(const std::filesystem::path& driveRoot);

}  // namespace platform::files
