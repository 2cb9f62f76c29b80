// Debian's SyncEvolution 2.0 as a peer of the SyncML engines, and the OBEX/HTTP bridge
// (tarnwell/sync/interop/syncml_http_bridge.py) it talks to the server engine through. Shared by
// the scenarios that run either; SyncEvolution runs with HOME and XDG_* in the test's folder,
// without D-Bus or a keyring, and every connection is to 127.0.0.1.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "platform/testing/child_process.h"

namespace syncml_interop {

// SyncEvolution's start, its datastore's check and first message.
constexpr unsigned kMessageMs = 120000;

// A host file's bytes; empty when it cannot be read.
std::string ReadHost(const std::filesystem::path& path);

// What a command prints on its standard output, and whether it ended with 0.
std::pair<bool, std::string> RunTool(const std::vector<std::string>& argv);

// The lines a Python script (run by /usr/bin/python3 with `folder` as its argument) prints, empty
// ones left out; a gtest failure when it does not end with 0.
std::vector<std::string> PythonRows(const char* script, const std::filesystem::path& folder);

// One vCard, or one event of a vCalendar, of a folder of files as python3-vobject reads it
// (quoted-printable soft line breaks joined first). Files that hold neither are left out; a file
// vobject cannot read gives an item with only `file` and `error`.
struct PimItem {
  std::string file, error;
  bool event = false;
  // A card: FN, N's family name, the first TEL, the NOTE; and the NOTE without white space (vCard
  // 2.1 folds long lines at a space, which unfolding by the later rule drops): its length and the
  // first 8 hexadecimal digits of its MD5.
  std::string fn, family, tel, note;
  std::size_t compactNoteLength = 0;
  std::string compactNoteMd5;
  // The PHOTO's bytes as vobject gives them (decoded when the card says its encoding); empty
  // without one.
  std::string photo;
  // An event: SUMMARY and DTSTART as YYYYMMDDTHHMM.
  std::string summary, start;
};
// The items of the folder's files, in the order of their names.
std::vector<PimItem> PimItemsIn(const std::filesystem::path& folder);

// The text of the element a path of local names leads to from the SyncML root
// ("SyncHdr/SessionID"), whatever its namespace; empty when there is none.
std::string XPathText(const std::filesystem::path& xml, const std::string& path);

// SyncEvolution's own folders under `home`, with `more` variables.
platform::testing::ChildOptions SyncEvolutionEnvironment(
    const std::filesystem::path& home, std::vector<std::pair<std::string, std::string>> more = {});

// `syncevolution --daemon=no ARGUMENTS` run to its end, which must be 0 (a gtest failure else).
void RunSyncEvolution(const std::vector<std::string>& arguments, const platform::testing::ChildOptions& options);
// The same run, its exit status returned (-1, with a gtest failure, when it does not end within
// `timeoutMs`); `describe`, when given, gets its command line and what it printed.
int RunSyncEvolutionStatus(const std::vector<std::string>& arguments, const platform::testing::ChildOptions& options,
                           std::string* describe = nullptr, unsigned timeoutMs = kMessageMs);

// The current machine's synchronisation service keeping its data in C:\Sync and its application
// "PIM Item Synchronization" (0x1104; made when there is none) set to the one PIM type given
// (OSIF_TYPE_CONTACTS or OSIF_TYPE_CALENDAR); false when a setting could not be read or saved.
bool SetSyncApplication(DWORD type);

// `syncevolution --daemon=no ARGUMENTS` started and left running, for a test that acts while it
// syncs (null, with a gtest failure, when it cannot start).
std::unique_ptr<platform::testing::ChildProcess> StartSyncEvolution(const std::vector<std::string>& arguments,
                                                                   const platform::testing::ChildOptions& options);

// The OBEX/HTTP bridge, its messages saved in a folder.
class SyncMlHttpBridge {
 public:
  // Starts the bridge with `options`; its ports from the lines it prints first. False (with a
  // gtest failure) when it does not come up.
  bool Start(const std::filesystem::path& messages, std::vector<std::string> options = {});
  void Stop();
  ~SyncMlHttpBridge() { Stop(); }

  // The bridge's next event of the kind ("post ", "package0 ", ...), without the prefix; empty
  // (with a gtest failure naming `also`'s output too) when none comes in time.
  std::string Event(const std::string& prefix, const platform::testing::ChildProcess* also = nullptr,
                    unsigned timeoutMs = kMessageMs);

  // The saved message a "... file=NAME" event names.
  std::string Saved(const std::string& event) const;

  platform::testing::ChildProcess* process() { return process_.get(); }
  int obexPort() const { return obexPort_; }
  int httpPort() const { return httpPort_; }

 private:
  std::filesystem::path messages_;
  std::unique_ptr<platform::testing::ChildProcess> process_;
  int obexPort_ = 0, httpPort_ = 0;
};

}  // namespace syncml_interop
