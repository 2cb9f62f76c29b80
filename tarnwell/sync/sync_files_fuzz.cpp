// The synchronisation store's readers over any bytes in a store file: the first byte picks the
// reader (change log, information log and anchor log, sync table), the rest is the file. No reader may fail,
// read past its buffers or write a line end into a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hosts/outside_libraries.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/sync/sync_files.h"
#include "tarnwell/sync/sync_store.h"

namespace {

using namespace tarnwell;

constexpr char16_t kFolder[] = u"C:\\Sync";
constexpr tSYNC_ENGINE kEngine = SYNC_ENGINE_IRMC_SERVER;

// The static's initialiser runs on the first call only, so one machine and folder serve the whole
// run. Files left by one input are still there for the next, which is why each case writes its own
// file before opening it.
void Setup() {
  static platform::testing::TempMachine* machine = [] {
    auto* m = new platform::testing::TempMachine;  // for the process's life
    btCreateFolder(kFolder, nullptr);
    return m;
  }();
  (void)machine;
}

// Mode wb empties an existing file, so an input of no bytes still leaves an empty file rather than
// the previous input's.
void WriteFile(const std::u16string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = btOpenFile(path.c_str(), u"wb", nullptr);
  if (!f) return;
  if (size) btWriteFile(data, static_cast<DWORD>(size), f);
  btCloseFile(f);
}

// Walks to the first line that parses as an entry, appends a copy request for its id and stops.
// The append makes the file longer than size, but the break means the grown part is not read.
void ChangeLog(UINT16 h, std::size_t size) {
  char line[272];
  for (std::size_t i = 0; i <= size; ++i) {
    // A return of 0 can mean an empty line as well as the end, so the walk goes on with an empty
    // text, which parses to no action. The size + 1 bound is what ends it.
    if (sync_ReadLogLine(h, line, sizeof line) == 0) line[0] = 0;
    char action = 0, stamp[19], id[272];
    UINT32 counter = 0;
    sync_ParseLogEntry(line, &action, &counter, stamp, id, sizeof id);
    if (!action) continue;
    // Entries the engines append to force a copy, when the id may stand in a log.
    if (sync_IsStorableLuid(id)) sync_AddProp(h, "M", (std::string("::") + id).c_str());
    sync_SeekStore(h, 0, 2);
    break;
  }
}

// Gathers the entries before searching, because each search rewinds the same file position the
// reading loop depends on.
void SyncTable(UINT16 h, std::size_t size) {
  std::vector<char> name(SYNC_MAX_NAME), value(SYNC_MAX_VALUE);
  sync_SeekStore(h, 0, 0);
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i <= size && sync_GetProp(h, name.data(), SYNC_MAX_NAME, value.data(), SYNC_MAX_VALUE); ++i)
    entries.emplace_back(name.data(), value.data());
  for (const auto& [id, luid] : entries) {
    // Names run to 271 characters and values to 64063, so 64 bytes also exercises the cut results.
    char found[64];
    sync_FindProp(h, id.c_str(), found, sizeof found);
    sync_FindPropId(h, luid.c_str(), found, sizeof found);
  }
  // An id holding ';' is not found here, since the search compares names cut at the ';': "a;b" is
  // stored under the key "a". Such a first entry gets no delete marker.
  if (!entries.empty() && sync_FindProp(h, entries[0].first.c_str(), value.data(), SYNC_MAX_VALUE)) {
    // The marker is written at the current position, and the first entry gathered starts at offset
    // 0. The search has moved past that line.
    sync_SeekStore(h, 0, 0);
    sync_DeleteSyncEngineEntry(h, entries[0].first.c_str(), entries[0].second.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Setup();
  // For example, a first byte of 5 gives 2, the sync table. The byte itself is not part of the
  // file.
  const std::uint8_t reader = data[0] % 3;
  ++data;
  --size;
  switch (reader) {
    case 0: {
      const std::u16string path = std::u16string(kFolder) + u"/pb_change.log";
      WriteFile(path, data, size);
      const UINT16 h = sync_OpenStore(kEngine, path.c_str(), 0, local_InitStore);
      if (h) ChangeLog(h, size);
      sync_CloseStore(h);
      break;
    }
    case 1: {
      WriteFile(std::u16string(kFolder) + u"/cal_info.log", data, size);
      BYTE changed = 0;
      sync_CloseStore(sync_OpenInfoLog(kEngine, SYNC_STORE_CALENDAR, 3, nullptr, &changed, kFolder));
      WriteFile(std::u16string(kFolder) + u"/device.txt", data, size);
      sync_CloseStore(sync_OpenDeviceInfo(kEngine, kFolder));
      WriteFile(std::u16string(kFolder) + u"/nt_anchor.log", data, size);
      tSYNC_ANCHOR local{}, device{};
      char did[26];
      sync_ReadAnchorLog(kEngine, kFolder, SYNC_STORE_NOTES, &local, &device, did);
      break;
    }
    default: {
      const std::u16string path = std::u16string(kFolder) + u"/pb_sync.tbl";
      WriteFile(path, data, size);
      const UINT16 h = sync_OpenStore(kEngine, path.c_str(), 0, local_InitStore);
      if (h) SyncTable(h, size);
      sync_CloseStore(h);
      sync_PurgeSyncTable(kEngine, kFolder, SYNC_STORE_PHONEBOOK);
      break;
    }
  }
  // Closes whatever is still open, so the next input starts with every slot of the engine free.
  sync_InitStores(kEngine);
  return 0;
}
