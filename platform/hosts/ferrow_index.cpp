/*
 * Keeps a picture in memory of each store folder, reached through Of, which reads the folder at
 * first use and again when the log file's stamp differs from seen_. A writer changes the item
 * file, then calls Added, Rewritten or Removed, and then SaveLog, which refreshes seen_. Keys are
 * taken from the item files at the first FirstWithKey; after that the same calls keep byKey_ and
 * keyOf_ in step.
 */
#include "platform/hosts/ferrow_index.h"

#include <sys/stat.h>

#include <memory>
#include <system_error>

#include "platform/hosts/durable_files.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/pim_objects.h"

namespace platform::hosts::ferrow {

namespace fs = std::filesystem;

namespace {

// The map holds pointers, so a StoreIndex stays where it is while other folders are added.
std::map<fs::path, std::unique_ptr<StoreIndex>>& Indexes() {
  static auto* indexes = new std::map<fs::path, std::unique_ptr<StoreIndex>>;  // lives for the process
  return *indexes;
}

}  // namespace

std::map<DWORD, fs::path> ScanItems(const fs::path& folder) {
  std::map<DWORD, fs::path> items;
  std::error_code error;
  if (folder.empty()) return items;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string stem = entry.path().stem().string();
    // Exactly eight digits are wanted, which passes over the change log and keeps the value at
    // most 99999999, within a DWORD.
    if (stem.size() != 8 || stem.find_first_not_of("0123456789") != std::string::npos) continue;
    items[static_cast<DWORD>(std::stoul(stem))] = entry.path();
  }
  return items;
}

std::optional<std::string> ItemKey(DWORD dataType, const std::string& text) {
  pim::PimObject object;
  // A text that fails to parse still counts when the parser got a key out of it.
  if (pim::ParseObject(dataType, text, &object) != OSIF_OK && object.key.empty()) return std::nullopt;
  return object.key;
}

StoreIndex& StoreIndex::Of(const fs::path& folder, DWORD dataType) {
  std::unique_ptr<StoreIndex>& index = Indexes()[folder];
  if (!index || index->dataType_ != dataType || folder.empty()) {
    index = std::make_unique<StoreIndex>();
    index->folder_ = folder;
    index->dataType_ = dataType;
    index->Read();
  } else if (!(StampOf(folder / kChangeLogFile) == index->seen_)) {
    index->Read();
  }
  return *index;
}

void StoreIndex::ForgetAll() { Indexes().clear(); }

StoreIndex::FileStamp StoreIndex::StampOf(const fs::path& file) {
  struct stat status {};
  FileStamp stamp;
  if (::stat(file.c_str(), &status) != 0) return stamp;
  stamp.exists = true;
  stamp.inode = status.st_ino;
  stamp.size = status.st_size;
  stamp.seconds = status.st_mtim.tv_sec;
  stamp.nanoseconds = status.st_mtim.tv_nsec;
  return stamp;
}

void StoreIndex::Read() {
  items_ = ScanItems(folder_);
  keysRead_ = false;
  byKey_.clear();
  keyOf_.clear();
  log_ = folder_.empty() ? ChangeLog{} : LoadChangeLog(folder_);  // saves a new database id when it had none
  // Taken after loading, because loading may itself write the log; an earlier stamp would make
  // that write look like another process's.
  seen_ = folder_.empty() ? FileStamp{} : StampOf(folder_ / kChangeLogFile);
}

void StoreIndex::ReadKeys() {
  for (const auto& [id, file] : items_) {
    if (const auto bytes = ReadBytes(file)) Key(id, *bytes);
  }
  keysRead_ = true;
}

void StoreIndex::Key(DWORD id, const std::string& text) {
  const auto key = ItemKey(dataType_, text);
  if (!key) return;
  byKey_[*key].insert(id);
  keyOf_[id] = *key;
}

// By now the item's old text may be gone, so keyOf_ supplies the key under which the id has to be
// taken out.
void StoreIndex::Unkey(DWORD id) {
  const auto it = keyOf_.find(id);
  if (it == keyOf_.end()) return;
  const auto ids = byKey_.find(it->second);
  if (ids != byKey_.end()) {
    ids->second.erase(id);
    if (ids->second.empty()) byKey_.erase(ids);
  }
  keyOf_.erase(it);
}

DWORD StoreIndex::FirstWithKey(const std::string& key) {
  if (!keysRead_) ReadKeys();
  const auto it = byKey_.find(key);
  // The set is ordered, so its first id is the lowest.
  return it == byKey_.end() || it->second.empty() ? 0 : *it->second.begin();
}

void StoreIndex::Added(DWORD id, const fs::path& file, const std::string& text) {
  items_[id] = file;
  // Before the first look-up by key there is nothing to update: ReadKeys will later read this file
  // with the rest.
  if (keysRead_) Key(id, text);
}

void StoreIndex::Rewritten(DWORD id, const std::string& text) {
  if (!keysRead_) return;
  Unkey(id);
  Key(id, text);
}

void StoreIndex::Removed(DWORD id) {
  items_.erase(id);
  Unkey(id);
}

bool StoreIndex::SaveLog() {
  if (!SaveChangeLog(folder_, log_)) {
    Read();  // what the folder holds, not what this process failed to write
    return false;
  }
  // Without the new stamp, the next Of would take this save for a foreign one and read the folder
  // again.
  seen_ = StampOf(folder_ / kChangeLogFile);
  return true;
}

}  // namespace platform::hosts::ferrow
