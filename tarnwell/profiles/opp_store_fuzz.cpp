// A received file as storage takes it: split into objects, each parsed by the object store and
// saved to the inbox, put into the PIM or dropped as the first byte's settings say; the file's
// name comes from the second byte. Nothing may be left behind outside the inbox, the PIM and the
// user's folders, and storage must not fail on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/files.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/profiles/opp_store.h"

namespace {

constexpr char16_t kInbox[] = u"C:\\Inbox";

void Setup() {
  static platform::testing::TempMachine* machine = [] {
    auto* m = new platform::testing::TempMachine;  // for the process's life
    platform::hosts::RegisterOutsideLibraries();
    CreateDirectoryW(kInbox, nullptr);
    return m;
  }();
  (void)machine;
}

void Empty(const std::u16string& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + u"\\" + found.cFileName).c_str());
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Setup();
  const std::uint8_t settings = data[0];
  static const char16_t* const kNames[] = {u"in.vcf", u"in.vcs", u"in.vnt", u"in.vmg", u"in.jpg", u"in.contact",
                                           u"in.txt", u"in"};
  const std::u16string name = kNames[data[1] % 8];
  tarnwell::CBTOPPServiceCfg push;
  push.Read();
  push.m_uuid = 0x1105;
  push.m_inboxDirectory = "C:\\Inbox";
  push.m_acceptBusinessCards = settings % 3;
  push.m_acceptCalendarItems = (settings / 3) % 3;
  push.m_acceptNotes = (settings / 9) % 3;
  push.m_acceptEmailMessages = (settings / 27) % 3;
  push.m_acceptOther = (settings & 0x80) ? 1 : 0;
  push.Save();

  const std::u16string path = std::u16string(kInbox) + u"\\" + name;
  FILE* file = tarnwell::btOpenFile(path.c_str(), u"wb", nullptr);
  if (!file) return 0;
  tarnwell::btWriteFile(data + 2, static_cast<DWORD>(size - 2), file);
  tarnwell::btCloseFile(file);

  tarnwell::tOPP_FILE record{};
  std::copy(path.begin(), path.end(), record.path);
  std::copy(name.begin(), name.end(), record.file_name);
  const tarnwell::tOPP_TYPE_MASK mask = (data[1] & 0x80) ? tarnwell::OPP_TYPE_ALL : static_cast<tarnwell::tOPP_TYPE_MASK>(data[1] & 0x3F);
  tarnwell::opp_store_object(&record, kInbox, (data[1] & 0x40) ? TRUE : FALSE, mask);

  Empty(kInbox);
  platform::hosts::FerrowClear();
  return 0;
}
