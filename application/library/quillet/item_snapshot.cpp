#include "application/library/quillet/item_snapshot.h"

#include <algorithm>
#include <cstdio>

#include "application/library/quillet/local_time.h"
#include "platform/files/files.h"

namespace quillet {

std::string IdFromField(const char (&field)[kItemIdSize]) {
  const char* end = std::find(field, field + kItemIdSize, '\0');
  return std::string(field, end);
}

void IdToField(std::string_view id, char (&field)[kItemIdSize]) {
  std::memset(field, 0, kItemIdSize);
  std::memcpy(field, id.data(), std::min(id.size(), kItemIdSize - 1));
}

ItemChangeRecord MakeChangeRecord(std::int32_t state, std::string_view id) {
  ItemChangeRecord record{};
  record.state = state;
  IdToField(id, record.itemId);
  return record;
}

std::vector<ItemChangeRecord> ReadChangeRecords(const WString& path) {
  const auto bytes = ReadFileBytes(path);
  return bytes ? SplitRecords<ItemChangeRecord>(*bytes) : std::vector<ItemChangeRecord>{};
}

bool WriteChangeRecords(const WString& path, const std::vector<ItemChangeRecord>& records) {
  std::string bytes;
  bytes.reserve(records.size() * sizeof(ItemChangeRecord));
  for (const auto& record : records) bytes += RecordBytes(record);
  return WriteFileBytes(path, bytes);
}

SnapFile::SnapFile(WString path)
    : path_(std::move(path)),
      file_(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr)) {}

std::optional<std::string> SnapFile::ReadAll() const {
  if (!IsOpen() || SetFilePointer(handle(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return std::nullopt;
  return ReadToEnd(handle());
}

bool SnapFile::WriteFromStart(std::string_view bytes) const {
  if (!IsOpen() || SetFilePointer(handle(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  return WriteAll(handle(), bytes) && FlushFileBuffers(handle());
}

bool SnapFile::Clear() const {
  if (!IsOpen() || SetFilePointer(handle(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  return SetEndOfFile(handle()) && FlushFileBuffers(handle());
}

WString PendingChangesPath(const WString& snapPath) { return snapPath + u"tmp"; }

WString UnhandledItemsPath(const WString& snapPath) {
  WString path = snapPath;
  ReplaceAll(path, u".snap", u".unhandled");
  return path;
}

WString AnchorPath(const WString& snapPath) {
  const auto slash = snapPath.find_last_of(u"\\/");
  return (slash == WString::npos ? WString() : snapPath.substr(0, slash + 1)) + u"savedTimeStamp";
}

std::optional<DATE> ParseAnchorText(const char* anchor) {
  if (!anchor) return std::nullopt;
  DateFields fields;
  if (std::sscanf(anchor, "%4d%2d%2dT%2d%2d%2dZ", &fields.year, &fields.month, &fields.day, &fields.hour,
                  &fields.minute, &fields.second) != 6)
    return std::nullopt;
  return MakeDate(fields);
}

DATE NoAnchorDate() { return MakeDate({1970, 1, 1, 12, 1, 1}).value(); }

}  // namespace quillet
