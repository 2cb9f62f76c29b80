// The Windows Calendar store over a calendar file of any bytes: its load, an exchange that
// reports, applies a received vCalendar item (new, over the first reported event, and a deletion)
// and stamps, and the write-back, which the next load must read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "application/library/quillet/file_bytes.h"
#include "application/library/quillet/item_store.h"
#include "application/library/quillet/windows_calendar.h"
#include "platform/base/version.h"
#include "platform/files/files.h"
#include "platform/files/folder_layout.h"
#include "platform/files/shell_folders.h"
#include "platform/testing/temp_machine.h"

namespace {

quillet::WString CalendarPath() {
  WCHAR local[MAX_PATH];
  SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE);
  const quillet::WString folder = quillet::WString(local) + u"\\Microsoft\\Windows Calendar";
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + u"\\Calendars").c_str(), nullptr);
  return folder + u"\\Calendars\\" + platform::files::UserName() + u"'s Calendar.ics";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::testing::TempMachine machine;
  static const bool vista = [] {
    platform::version::WindowsVersion version;
    version.major = 6;
    version.minor = 0;
    platform::version::SetMachine(version);
    return true;
  }();
  (void)vista;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The bytes cut in two: the calendar file and a received vCalendar text.
  const std::size_t half = bytes.size() / 2;
  quillet::WriteFileBytes(CalendarPath(), bytes.substr(0, half));
  const std::string received = bytes.substr(half);
  for (int round = 0; round < 2; ++round) {
    quillet::WindowsMailCalendar store;
    quillet::PortableItemList out;
    store.GetModifiedItem(nullptr, 1, out);
    quillet::PortableItemList in;
    in.push_back({quillet::kItemAdded, received, ""});
    if (!out.empty()) {
      in.push_back({quillet::kItemModified, received, out.front().itemId});
      in.push_back({quillet::kItemDeleted, "", out.back().itemId});
    }
    store.SetModifiedItem(in);
    store.UpdateTimestamp();
  }
  quillet::AddedItems().clear();
  quillet::ModifiedItems().clear();
  quillet::DeletedItems().clear();
  return 0;
}
