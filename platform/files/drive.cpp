#include "platform/files/drive.h"

#include <unistd.h>

#include <mutex>

#include "platform/base/machine.h"
#include "platform/files/folder_layout.h"
#include "platform/files/installed_files.h"

namespace platform::files {

namespace {

struct DriveState {
  std::mutex lock;
  std::filesystem::path machine;
  std::filesystem::path drive;
  std::u16string user;  // whose standard folders the drive has
  std::u16string currentDirectory = u"C:\\";
};

DriveState& State() {
  static DriveState* state = [] {
    auto* s = new DriveState;  // lives for the process
    platform::RegisterMachineResetHook([s] {
      std::lock_guard<std::mutex> guard(s->lock);
      s->machine.clear();
      s->drive.clear();
      s->user.clear();
      s->currentDirectory = u"C:\\";
    });
    return s;
  }();
  return *state;
}

// A new drive is laid out beside its final place and renamed into it, so that another process
// never sees it half made.
void CreateDrive(const std::filesystem::path& drive) {
  std::error_code ec;
  if (std::filesystem::exists(drive, ec)) return;
  auto staging = drive;
  staging += ".new-" + std::to_string(getpid());
  std::filesystem::remove_all(staging, ec);
  std::filesystem::create_directories(staging, ec);
  LayOutDrive(staging);
  LayOutInstalledFiles(staging);
  std::filesystem::rename(staging, drive, ec);
  if (ec) std::filesystem::remove_all(staging, ec);  // another process made it first
}

}  // namespace

std::filesystem::path DriveRoot() {
  auto& s = State();
  const std::filesystem::path& machine = platform::MachineRoot();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.drive.empty() || s.machine != machine) {
    s.machine = machine;
    s.drive = machine / "drive_c";
    CreateDrive(s.drive);
    s.user = UserName();
  }
  if (const std::u16string user = UserName(); user != s.user) {
    LayOutDrive(s.drive);  // another user's profile; the folders that exist stay as they are
    s.user = user;
  }
  return s.drive;
}

std::u16string CurrentDirectory() {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.currentDirectory;
}

void SetCurrentDirectoryPath(std::u16string path) {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.currentDirectory = std::move(path);
}

}  // namespace platform::files
