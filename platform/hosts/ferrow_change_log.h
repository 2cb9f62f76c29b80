// The change log that the object-store stand-in (ferrow_store.h) keeps beside each store's items:
// every add, modify and delete, numbered by a 32-bit change counter and stamped with the time,
// and the store's database id. A reset forgets the history and gives the store a new database
// id, so that anchors handed out before it are no longer known.
//
// On disk ("changes.log" in the store's folder): a first line
// "DID<TAB>id<TAB>base counter<TAB>base stamp", then one line "action<TAB>counter<TAB>stamp<TAB>item"
// per change, oldest first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform::hosts::ferrow {

inline constexpr char kChangeLogFile[] = "changes.log";

struct ChangeEntry {
  char action = 'M';  // 'M' added or modified, 'H' deleted
  DWORD counter = 0;
  std::string stamp;  // "YYYYMMDDTHHMMSSZ"
  DWORD item = 0;
};

struct ChangeLog {
  std::string databaseId;
  // The anchor of the log's start: entries before it were forgotten by a reset.
  DWORD baseCounter = 0;
  std::string baseStamp;
  std::vector<ChangeEntry> entries;

  DWORD LastCounter() const { return entries.empty() ? baseCounter : entries.back().counter; }
  const std::string& LastStamp() const { return entries.empty() ? baseStamp : entries.back().stamp; }
};

// Reads the log text; lines that do not parse are left out. A text without its first line gives
// a log without database id.
ChangeLog ParseChangeLog(std::string_view text);
std::string FormatChangeLog(const ChangeLog& log);

// The store folder's log, with a new database id when it has none yet (saved at once).
ChangeLog LoadChangeLog(const std::filesystem::path& folder);
bool SaveChangeLog(const std::filesystem::path& folder, const ChangeLog& log);

// Appends a change with the next counter and the current time; returns it.
const ChangeEntry& RecordChange(ChangeLog& log, char action, DWORD item);
// Forgets the history and takes a new database id; the counter goes on past every anchor given.
void ResetChangeLog(ChangeLog& log);

// The index of the first entry after the anchor, or nothing when the log does not know the
// anchor (not its start, and no entry of that counter and stamp). The zero anchor is the start of
// a log that was never reset. An anchor with an empty stamp names the change of its counter; one
// with a zero counter and a stamp names the last change of that stamp.
std::optional<std::size_t> FirstAfter(const ChangeLog& log, DWORD counter, std::string_view stamp);

// The current time as a change stamp.
std::string ChangeStamp();

}  // namespace platform::hosts::ferrow
