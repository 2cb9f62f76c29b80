// The files of an item store, kept in the per-partner folder: the snapshot ("<name>.snap", the
// store's items as the last exchange left them), the pending changes ("<name>.snaptmp", changes
// made outside the last exchange), the unhandled items ("<name>.unhandled", what the caller could
// not handle) and the anchor ("savedTimeStamp", the date of the last anchor given). The records
// are those of the Windows program, byte for byte, little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/library/quillet/client_interfaces.h"
#include "application/library/quillet/file_bytes.h"
#include "application/library/quillet/wide_text.h"
#include "platform/base/calendar.h"

namespace quillet {

static_assert(std::endian::native == std::endian::little, "the record files are little-endian");

inline constexpr std::size_t kItemIdSize = 512;

// A narrow item ID in a 512-byte field: the bytes up to the first NUL (all 512 when there is none).
std::string IdFromField(const char (&field)[kItemIdSize]);
// Zeroes the field and writes the ID, cut to 511 bytes so that it stays NUL-terminated.
void IdToField(std::string_view id, char (&field)[kItemIdSize]);

// One item of a store as its walk gives it and as the snapshot file keeps it. All zero stands
// for no item; an empty ID marks a record to skip.
struct ItemSnap {
  DATE modifiedTime;
  DATE createdTime;  // supplied by the store; kept, never interpreted here
  char itemId[kItemIdSize];

  std::string Id() const { return IdFromField(itemId); }
};
static_assert(sizeof(ItemSnap) == 528);
static_assert(offsetof(ItemSnap, createdTime) == 8 && offsetof(ItemSnap, itemId) == 16);

// One record of the pending-changes and unhandled-items files.
struct ItemChangeRecord {
  std::int32_t state;
  char itemId[kItemIdSize];
};
static_assert(sizeof(ItemChangeRecord) == 516);
static_assert(offsetof(ItemChangeRecord, itemId) == 4);

// The anchor file: the date of the last anchor given to GetModifiedItem.
struct AnchorRecord {
  DATE anchor;
};
static_assert(sizeof(AnchorRecord) == 8);

// The complete records of a file's bytes, in file order; a shorter tail is ignored.
template <typename Record>
std::vector<Record> SplitRecords(std::string_view bytes) {
  std::vector<Record> records(bytes.size() / sizeof(Record));
  if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Record));
  return records;
}
template <typename Record>
std::string_view RecordBytes(const Record& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

ItemChangeRecord MakeChangeRecord(std::int32_t state, std::string_view id);
// The records of a pending-changes or unhandled-items file; none when it does not open.
std::vector<ItemChangeRecord> ReadChangeRecords(const WString& path);
bool WriteChangeRecords(const WString& path, const std::vector<ItemChangeRecord>& records);

// A store's snapshot file, open for reading and writing and shared with no one from the store's
// construction to its destruction. When another open holds the file, it is not open and the
// change detection leaves it alone.
class SnapFile {
 public:
  SnapFile() = default;
  // Opens, or else creates, the file at path.
  explicit SnapFile(WString path);

  bool IsOpen() const { return file_.valid(); }
  HANDLE handle() const { return file_.get(); }
  const WString& path() const { return path_; }

  // The whole file, read from its start; nullopt when it cannot be read.
  std::optional<std::string> ReadAll() const;
  // Writes bytes from the start of the file, then flushes; the file's length does not shrink.
  bool WriteFromStart(std::string_view bytes) const;
  // Empties the file.
  bool Clear() const;

 private:
  WString path_;
  ScopedFile file_;
};

// Paths of the other files of the store whose snapshot lies at snapPath.
WString PendingChangesPath(const WString& snapPath);
// Every ".snap" replaced by ".unhandled".
WString UnhandledItemsPath(const WString& snapPath);
// "savedTimeStamp" in the snapshot's folder.
WString AnchorPath(const WString& snapPath);

// The date of an anchor text "%4d%2d%2dT%2d%2d%2dZ"; nullopt for no anchor (null) and for a text
// that does not scan to a valid date.
std::optional<DATE> ParseAnchorText(const char* anchor);
// The date written to the anchor file when no anchor is given: 1970-01-01 12:01:01.
DATE NoAnchorDate();

}  // namespace quillet
