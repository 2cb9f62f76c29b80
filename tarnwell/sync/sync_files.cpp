/*
 * Maintains the text files that synchronisation keeps for each store in a folder: the sync table,
 * the anchor log and the information log, together with the folder's device information. File
 * names are built from the store's short name, and contents go through the store layer's handles
 * as lines or as named properties. Deleting a table entry only overwrites it with dots;
 * sync_PurgeTableFile later copies the remaining lines to a new file. The functions that open a
 * log or the device information return a handle, which the caller must close. The last function
 * posts an event to the BTU task.
 */
#include "tarnwell/sync/sync_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/base/text.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/sync/sync_lines.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {

namespace {

// Indexed by store number. The names are part of file names on disk, so changing one would detach
// the files already written under it.
constexpr const char* kStoreNames[] = {"pb", "cal", "nt", "inmsg", "sentmsg", "outmsg"};

// The information log's items in order; the DID's value is filled in, the last three are the
// phone book's and MMHL the message stores'.
struct InfoItem {
  const char* name;
  const char* value;
};
// The null values are filled in by sync_OpenInfoLog, which finds them by name. Another item with a
// null value would need its own case there.
constexpr InfoItem kInfoItems[] = {{"Total-Records", nullptr}, {"Last-Used-Index", "0"}, {"Maximum-Records", "*"},
                                   {"IEL", "8"},                {"HD", "NO"},             {"SAT", "CC"},
                                   {"SAI", "NO"},               {"SAU", "YES"},           {"DID", nullptr}};

// Written as a whole by sync_OpenDeviceInfo when the device file yields no property.
constexpr InfoItem kDeviceDefaults[] = {
    {"MANU", "CORVANE"},         {"MOD", "0001"},           {"SW-VERSION", "1.2"},     {"SW-DATE", "20010725T000000"},
    {"IRMC-VERSION", "1.1"},     {"SN", "SN02"},            {"PB-TYPE-TX", "VCARD2.1"}, {"PB-TYPE-RX", "VCARD2.1"},
    {"CAL-TYPE-TX", "VCAL1.0"},  {"CAL-TYPE-RX", "VCAL1.0"}, {"MSG-TYPE-TX", "VMSG1.1"}, {"MSG-TYPE-RX", "VMSG1.1"},
    {"NOTE-TYPE-TX", "VNOTE1.1"}, {"NOTE-TYPE-RX", "VNOTE1.1"}, {"INBOX", "MULTIPLE"},  {"MSG-SENT-BOX", "NO"}};

// Returns the text up to the next colon and moves the position past it. Without a colon it takes
// the rest and stops at the terminator, so further calls return empty fields.
std::string Field(const char** at) {
  const char* colon = std::strchr(*at, ':');
  std::string field(*at, colon ? static_cast<std::size_t>(colon - *at) : std::strlen(*at));
  *at = colon ? colon + 1 : *at + field.size();
  return field;
}

}  // namespace

// Accepts an identifier that can stand in a line of the sync table. A CR or LF would split the
// line. The view has an explicit length of 4 because the NUL in the set would otherwise end it. An
// empty identifier passes.
bool sync_IsStorableLuid(std::string_view luid) {
  return luid.size() <= SYNC_MAX_LUID && luid.find_first_of(std::string_view("\r\n\0\xFF", 4)) == std::string_view::npos;
}

const char* sync_StoreName(UINT16 store) { return store < 6 ? kStoreNames[store] : "???"; }

// Splits action, counter, time stamp and identifier at the first three colons: "D:12:T1:0A:3"
// gives D, 12, T1 and "0A:3". Every output may be null. They are cleared first, so a null text or
// a first field other than one of the six action letters leaves them all empty.
void sync_ParseLogEntry(const char* text, char* action, UINT32* changeCounter, char* timeStamp, char* id,
                        UINT32 idSize) {
  if (action) *action = 0;
  if (changeCounter) *changeCounter = 0;
  if (timeStamp) timeStamp[0] = 0;
  if (id && idSize) id[0] = 0;
  if (!text) return;
  const char* at = text;
  const std::string first = Field(&at);
  if (first.size() != 1 || !std::strchr("MmDdHh", first[0])) return;
  if (action) *action = first[0];
  const std::string counter = Field(&at);
  UINT32 cc = 0;
  // Stops at the first character that is not a digit, so "12x" counts as 12 and an empty field as
  // 0.
  for (char c : counter) {
    if (c < '0' || c > '9') break;
    cc = cc * 10 + static_cast<UINT32>(c - '0');
  }
  if (changeCounter) *changeCounter = cc;
  const std::string stamp = Field(&at);
  if (timeStamp) {
    const std::size_t n = std::min<std::size_t>(stamp.size(), SYNC_TIMESTAMP_SIZE - 1);
    std::memcpy(timeStamp, stamp.data(), n);
    timeStamp[n] = 0;
  }
  if (!id || idSize == 0) return;
  // The identifier is the whole remainder, further colons included, cut to fit the buffer with its
  // terminator.
  const std::size_t n = std::min<std::size_t>(std::strlen(at), idSize - 1);
  std::memcpy(id, at, n);
  id[n] = 0;
}

// Overwrites an entry with dots of the same length, so "12:AB" becomes "..:..". Nothing is sought
// here: the handle must already stand at the start of the entry, and id and luid must be as long
// as the stored ones or the marker would not cover the line exactly. The ".:." in the middle is
// what sync_PurgeTableFile looks for.
void sync_DeleteSyncEngineEntry(UINT16 handle, const char* id, const char* luid) {
  SYNC_TRACE("SYNC:  sync_DeleteSyncEngineEntry");
  if (!id || !luid) return;
  const std::string marker = std::string(std::strlen(id), '.') + ":" + std::string(std::strlen(luid), '.') + "\r\n";
  sync_WriteStore(handle, marker.data(), static_cast<UINT32>(marker.size()));
}

std::u16string sync_FilePath(const std::u16string& folder, std::string_view name) {
  return folder + u"/" + platform::text::Utf8ToUtf16(name);
}

// Returns the number of entries dropped, or -1 on failure. The table is read completely, its lines
// are filtered into temp, and temp then takes the table's place, even when nothing was dropped.
int sync_PurgeTableFile(tSYNC_ENGINE engine, const std::u16string& table, const std::u16string& temp) {
  const UINT16 hTable = sync_OpenStore(engine, table.c_str(), 0, local_InitStore);
  // The temp file is not opened when the table could not be, which leaves only the table's handle
  // to close on failure.
  const UINT16 hTemp = hTable ? sync_OpenStore(engine, temp.c_str(), 1, local_InitStore) : 0;
  if (!hTable || !hTemp) {
    SYNC_TRACE_ERROR("Sync:  sync_PurgeSyncTable - Error opening files (hSyncEngine=%d, hTemp=%d)", hTable, hTemp);
    if (hTable) sync_CloseStore(hTable);
    return -1;
  }
  std::string bytes;
  char chunk[4096];
  sync_SeekStore(hTable, 0, 0);
  for (UINT32 n; (n = sync_ReadStore(hTable, chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
  int dropped = 0;
  bool written = true;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\n', at);
    // A last line without a newline runs to the end of the data. It lacks the CR LF asked for
    // below, so it is always copied.
    const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
    const std::string_view line(bytes.data() + at, next - at);
    at = next;
    const bool deleted = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n" &&
                         line.substr(0, line.size() - 2).find(".:.") != std::string_view::npos;
    if (deleted) {
      ++dropped;
      continue;
    }
    // After one short write nothing more is written, and the flag stays false.
    written = written && sync_WriteStore(hTemp, line.data(), static_cast<UINT32>(line.size())) == line.size();
  }
  // Both files are closed before they are deleted or renamed.
  sync_CloseStore(hTable);
  sync_CloseStore(hTemp);
  BYTE error = 0;
  // An incomplete copy is thrown away and the table stays as it was.
  if (!written) {
    btDeleteFile(temp.c_str(), &error);
    return -1;
  }
  if (!btDeleteFile(table.c_str(), &error)) {
    SYNC_TRACE_ERROR("Sync:  sync_PurgeSyncTable Error - Couldn't remove original Sync Table");
    return -1;
  }
  if (!btRenameFile(temp.c_str(), table.c_str(), &error)) {
    SYNC_TRACE_ERROR("Sync:  sync_PurgeSyncTable Error - Couldn't rename Sync Table (old=%S, new=%S)", temp.c_str(),
                     table.c_str());
    return -1;
  }
  return dropped;
}

// Store 0 gives "pb_sync.tbl". The temp file has the same name for every store, so two purges in
// one folder must not overlap.
void sync_PurgeSyncTable(tSYNC_ENGINE engine, const std::u16string& folder, UINT16 store) {
  const std::u16string table = sync_FilePath(folder, std::string(sync_StoreName(store)) + "_sync.tbl");
  const int dropped = sync_PurgeTableFile(engine, table, sync_FilePath(folder, "temp.tbl"));
  if (dropped > 0) SYNC_TRACE("SYNC:  Purged %d entries from Sync Table (%S)", dropped, table.c_str());
}

namespace {

std::u16string AnchorLogPath(const std::u16string& folder, UINT16 store) {
  return sync_FilePath(folder, std::string(sync_StoreName(store)) + "_anchor.log");
}

UINT32 Decimal(const char* text) {
  UINT32 value = 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c) value = value * 10 + static_cast<UINT32>(*c - '0');
  return value;
}

}  // namespace

// Returns false with both anchors cleared when the log cannot be opened. A counter missing from
// the log stays 0. A localDid that is not null must have room for 26 bytes.
bool sync_ReadAnchorLog(tSYNC_ENGINE engine, const std::u16string& folder, UINT16 store, tSYNC_ANCHOR* local,
                        tSYNC_ANCHOR* device, char* localDid) {
  const std::u16string path = AnchorLogPath(folder, store);
  SYNC_TRACE("SYNC:  Reading anchor log file: %S", path.c_str());
  *local = tSYNC_ANCHOR{};
  *device = tSYNC_ANCHOR{};
  if (localDid) localDid[0] = 0;
  const UINT16 h = sync_OpenStore(engine, path.c_str(), 0, local_InitStore);
  if (!h) return false;
  // Ten digits, enough for 4294967295, and the terminator.
  char cc[11] = {};
  if (sync_FindProp(h, "LOCAL-CC", cc, sizeof cc)) local->changeCounter = Decimal(cc);
  cc[0] = 0;
  if (sync_FindProp(h, "DEVICE-CC", cc, sizeof cc)) device->changeCounter = Decimal(cc);
  sync_FindProp(h, "LOCAL-TS", local->timeStamp, sizeof local->timeStamp);
  sync_FindProp(h, "DEVICE-TS", device->timeStamp, sizeof device->timeStamp);
  if (localDid) sync_FindProp(h, "LOCAL-DID", localDid, 26);
  sync_CloseStore(h);
  SYNC_TRACE("       Local CC -  %d", static_cast<int>(local->changeCounter));
  SYNC_TRACE("       Local TS -  %s", local->timeStamp);
  SYNC_TRACE("       Device CC - %d", static_cast<int>(device->changeCounter));
  SYNC_TRACE("       Device TS - %s", device->timeStamp);
  return true;
}

// Writes the five properties under the names sync_ReadAnchorLog looks for, so the two must change
// together. A null localDid is stored as an empty value.
bool sync_WriteAnchorLog(tSYNC_ENGINE engine, const std::u16string& folder, UINT16 store, const tSYNC_ANCHOR& local,
                         const tSYNC_ANCHOR& device, const char* localDid) {
  const std::u16string path = AnchorLogPath(folder, store);
  const UINT16 h = sync_OpenStore(engine, path.c_str(), 1, local_InitStore);
  if (!h) return false;
  auto stamp = [](const tSYNC_ANCHOR& anchor) {
    // strnlen keeps the read inside the array when a stamp fills it without a terminator.
    return std::string(anchor.timeStamp, strnlen(anchor.timeStamp, sizeof anchor.timeStamp));
  };
  sync_AddProp(h, "LOCAL-CC", std::to_string(local.changeCounter).c_str());
  sync_AddProp(h, "DEVICE-CC", std::to_string(device.changeCounter).c_str());
  sync_AddProp(h, "LOCAL-TS", stamp(local).c_str());
  sync_AddProp(h, "DEVICE-TS", stamp(device).c_str());
  sync_AddProp(h, "LOCAL-DID", localDid ? localDid : "");
  sync_CloseStore(h);
  return true;
}

UINT32 sync_ReadLogLine(UINT16 handle, char* buffer, UINT32 size) {
  for (;;) {
    const UINT32 n = sync_ReadLine(handle, buffer, size);
    // Lines that start with a dot are skipped, as the marker of a deleted entry does. The length
    // is tested first because at the end there is no line to look at.
    if (n == 0 || buffer[0] != '.') return n;
  }
}

UINT16 sync_OpenDeviceInfo(tSYNC_ENGINE engine, const std::u16string& folder) {
  const std::u16string path = sync_FilePath(folder, "device.txt");
  const UINT16 handle = sync_OpenStore(engine, path.c_str(), 0, local_InitStore);
  if (!handle) return 0;
  std::vector<char> name(SYNC_MAX_NAME), value(SYNC_MAX_VALUE);
  sync_SeekStore(handle, 0, 0);
  // One readable property is enough to keep the file as it is; missing ones are not added.
  if (sync_GetProp(handle, name.data(), SYNC_MAX_NAME, value.data(), SYNC_MAX_VALUE) == 0) {
    for (const InfoItem& item : kDeviceDefaults) sync_AddProp(handle, item.name, item.value);
  }
  return handle;
}

// Rewrites the store's information log and returns it open, or 0 on failure. changed becomes 1
// when the log had no DID or databaseId differs from it: with "A1" stored, "A1" gives 0, "B2"
// gives 1 and null gives 0. It is left unset when the store number is refused or the first open
// fails.
UINT16 sync_OpenInfoLog(tSYNC_ENGINE engine, UINT16 store, UINT32 count, const char* databaseId, BYTE* changed,
                        const std::u16string& folder) {
  if (store > SYNC_STORE_OUTMSG) return 0;
  const std::u16string path = sync_FilePath(folder, std::string(sync_StoreName(store)) + "_info.log");
  UINT16 handle = sync_OpenStore(engine, path.c_str(), 0, local_InitStore);
  if (!handle) return 0;
  char previous[26] = {};
  // The old DID has to be read before the log is opened again for writing, since it is needed both
  // for the comparison and as the value kept when databaseId is null.
  const bool hadDid = sync_FindProp(handle, "DID", previous, sizeof previous) > 0;
  if (changed) *changed = !hadDid || (databaseId && std::strcmp(databaseId, previous) != 0) ? 1 : 0;
  sync_CloseStore(handle);
  handle = sync_OpenStore(engine, path.c_str(), 1, local_InitStore);
  if (!handle) return 0;
  const std::string total = std::to_string(count);
  for (const InfoItem& item : kInfoItems) {
    const char* value = item.value;
    if (!std::strcmp(item.name, "Total-Records")) value = total.c_str();
    if (!std::strcmp(item.name, "DID")) value = databaseId ? databaseId : previous;
    sync_AddProp(handle, item.name, value);
  }
  if (store == SYNC_STORE_PHONEBOOK) {
    for (const char* name : {"ICL", "OCL", "MCL"}) sync_AddProp(handle, name, "NO");
  } else if (store >= SYNC_STORE_INMSG) {
    sync_AddProp(handle, "MMHL", "NO");
  }
  return handle;
}

// Posts an event with a 32-bit value placed directly behind the message header. The event is
// dropped with an error trace when pool 2 has no buffer.
void sync_SendMessage(UINT16 event, UINT32 data) {
  auto* message = static_cast<BT_HDR*>(GKI_getpoolbuf(2));
  if (!message) {
    SYNC_TRACE_ERROR("SYNC:  Unable to get a buffer in 'sync_SendMessage'");
    return;
  }
  message->event = event;
  message->len = sizeof data;
  message->offset = 0;
  message->layer_specific = 0;
  std::memcpy(message + 1, &data, sizeof data);
  // The buffer now belongs to the receiving task and must not be touched here again.
  GKI_send_msg(BTU_TASK, 0, message);
}

}  // namespace tarnwell
