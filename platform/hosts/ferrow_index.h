// What a process of the object-store stand-in (ferrow_store.h) knows of one store folder: its
// item files by id, the items' match keys (read at the first look-up by key) and its change log,
// so that a look-up or a write costs no scan of the folder. The index is kept current by this
// process's own writes and read again from the folder once another process changed the store:
// every add, change and delete, by any process, saves the change log file anew, so a change log
// file other than the one this process saw last means the folder changed under it.
// The callers hold the stand-in's items lock.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/base/types.h"
#include "platform/hosts/ferrow_change_log.h"

namespace platform::hosts::ferrow {

// The item files of a folder by number ("00000012.vcf" is item 12).
std::map<DWORD, std::filesystem::path> ScanItems(const std::filesystem::path& folder);
// The key an item's text matches by; nothing for a text that neither parses nor yields a key.
std::optional<std::string> ItemKey(DWORD dataType, const std::string& text);

class StoreIndex {
 public:
  // The folder's index (a folder of the data type), read again when the store changed outside
  // this process. An empty folder gives an empty index that is never kept.
  static StoreIndex& Of(const std::filesystem::path& folder, DWORD dataType);
  // Every index forgotten (the stores were removed).
  static void ForgetAll();

  const std::map<DWORD, std::filesystem::path>& items() const { return items_; }
  // The lowest item whose key is `key`; 0 when none.
  DWORD FirstWithKey(const std::string& key);
  ChangeLog& log() { return log_; }

  // This process's writes, told once done.
  void Added(DWORD id, const std::filesystem::path& file, const std::string& text);
  void Rewritten(DWORD id, const std::string& text);
  void Removed(DWORD id);
  // Saves the change log and notes the file as this process's own.
  bool SaveLog();

 private:
  struct FileStamp {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    long long seconds = 0;
    long nanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp StampOf(const std::filesystem::path& file);
  void Read();
  void ReadKeys();
  void Key(DWORD id, const std::string& text);
  void Unkey(DWORD id);

  std::filesystem::path folder_;
  DWORD dataType_ = 0;
  FileStamp seen_;
  std::map<DWORD, std::filesystem::path> items_;
  bool keysRead_ = false;
  std::map<std::string, std::set<DWORD>> byKey_;
  std::map<DWORD, std::string> keyOf_;
  ChangeLog log_;
};

}  // namespace platform::hosts::ferrow
