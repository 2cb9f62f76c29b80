/*
 * Turns a store's change log from tab-separated text into a ChangeLog and back, and appends to,
 * resets and searches the log in memory. LoadChangeLog reads and parses the file, and a log that
 * comes out without a database id gets one and is written back. RecordChange and ResetChangeLog
 * touch only the memory copy, so a caller has to follow them with SaveChangeLog. New counters are
 * derived from LastCounter, which falls back to the base counter when there are no entries.
 */
#include "platform/hosts/ferrow_change_log.h"

#include <atomic>
#include <charconv>
#include <cstdio>

#include "platform/base/calendar.h"
#include "platform/hosts/durable_files.h"

namespace platform::hosts::ferrow {

namespace {

// Empty fields are kept, so "M\t5\t\t12" gives four fields with an empty third, and an empty line
// gives one empty field. The views point into the caller's text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// The whole text must be a number: "12x" stops at the x and fails the end check, and a value too
// large for a DWORD fails by its error.
bool Number(std::string_view text, DWORD* value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string NewDatabaseId() {
  // Sets apart ids made within the same millisecond; modulo 1000 keeps the suffix to three digits,
  // so the id fits the 25 characters ParseChangeLog accepts.
  static std::atomic<unsigned> serial{0};
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char id[64];  // 24 characters for real dates; room for any field values
  std::snprintf(id, sizeof id, "FRW%04u%02u%02u%02u%02u%02u%03u-%u", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds, ++serial % 1000);
  return id;
}

}  // namespace

ChangeLog ParseChangeLog(std::string_view text) {
  ChangeLog log;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a newline left, npos + 1 would wrap to 0 and the loop would not end, so the rest is
    // taken whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto fields = Fields(line);
    if (first) {
      first = false;
      DWORD base = 0;
      // A first line that fails this test falls through and is tried as a change, while the
      // database id stays empty.
      if (fields.size() == 4 && fields[0] == "DID" && !fields[1].empty() && fields[1].size() <= 25 &&
          (fields[2] == "0" || Number(fields[2], &base))) {
        log.databaseId = std::string(fields[1]);
        log.baseCounter = base;
        log.baseStamp = std::string(fields[3]);
        continue;
      }
    }
    ChangeEntry entry;
    if (fields.size() != 4 || fields[0].size() != 1 || (fields[0][0] != 'M' && fields[0][0] != 'H') ||
        !Number(fields[1], &entry.counter) || fields[2].size() > 18 || !Number(fields[3], &entry.item))
      continue;
    // LastCounter covers the base too: after base 7, an entry numbered 7 is dropped, and so is a 9
    // that follows a 10.
    if (entry.counter <= log.LastCounter()) continue;  // counters only grow
    entry.action = fields[0][0];
    entry.stamp = std::string(fields[2]);
    log.entries.push_back(std::move(entry));
  }
  return log;
}

std::string FormatChangeLog(const ChangeLog& log) {
  std::string text = "DID\t" + log.databaseId + "\t" + std::to_string(log.baseCounter) + "\t" + log.baseStamp + "\n";
  for (const ChangeEntry& entry : log.entries) {
    text += entry.action;
    text += "\t" + std::to_string(entry.counter) + "\t" + entry.stamp + "\t" + std::to_string(entry.item) + "\n";
  }
  return text;
}

ChangeLog LoadChangeLog(const std::filesystem::path& folder) {
  const auto bytes = ReadBytes(folder / kChangeLogFile);
  ChangeLog log = ParseChangeLog(bytes ? *bytes : std::string());
  if (log.databaseId.empty()) {
    log.databaseId = NewDatabaseId();
    SaveChangeLog(folder, log);
  }
  return log;
}

bool SaveChangeLog(const std::filesystem::path& folder, const ChangeLog& log) {
  return WriteInPlace(folder / kChangeLogFile, FormatChangeLog(log));
}

// The returned reference points into the vector and ends with the next append or clear.
const ChangeEntry& RecordChange(ChangeLog& log, char action, DWORD item) {
  ChangeEntry entry;
  entry.action = action;
  entry.counter = log.LastCounter() + 1;
  entry.stamp = ChangeStamp();
  entry.item = item;
  log.entries.push_back(std::move(entry));
  return log.entries.back();
}

void ResetChangeLog(ChangeLog& log) {
  // Must come before the entries are cleared, since LastCounter reads them: with a last counter of
  // 12 the base becomes 13.
  log.baseCounter = log.LastCounter() + 1;
  log.baseStamp = ChangeStamp();
  log.entries.clear();
  std::string id = NewDatabaseId();
  while (id == log.databaseId) id = NewDatabaseId();
  log.databaseId = std::move(id);
}

std::optional<std::size_t> FirstAfter(const ChangeLog& log, DWORD counter, std::string_view stamp) {
  // A caller that knows only one half of an anchor (a phone reading the log by its change counter,
  // or by its time stamp with a zero counter) names the change by that half.
  const bool byStamp = counter == 0 && !stamp.empty();
  auto matches = [&](DWORD c, const std::string& s) {
    if (byStamp) return s == stamp;
    return c == counter && (stamp.empty() || s == stamp);
  };
  if (matches(log.baseCounter, log.baseStamp)) return 0;
  // Searched from the end because changes within one second share a stamp and the last one is
  // wanted. The result may equal the entry count, which means nothing newer.
  for (std::size_t i = log.entries.size(); i-- > 0;) {
    if (matches(log.entries[i].counter, log.entries[i].stamp)) return i + 1;
  }
  return std::nullopt;
}

std::string ChangeStamp() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char stamp[64];  // 16 characters for real dates; room for any field values
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02uT%02u%02u%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  return stamp;
}

}  // namespace platform::hosts::ferrow
