// FindFirstFile, FindNextFile and FindClose. A search takes its listing when it starts: the
// entries that match the pattern, "." and ".." first in a folder other than the root, then the
// others sorted by their upper-case names as NTFS lists them.
#include <dirent.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/files/api_text.h"
#include "platform/files/drive.h"
#include "platform/files/file_calls.h"
#include "platform/files/files.h"
#include "platform/base/name_case.h"
#include "platform/files/wildcard.h"

namespace {

using namespace platform::files;

struct Entry {
  std::u16string name;
  FileState state;
};

struct Search {
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// Search handles are the addresses of live searches, kept apart from kernel handles.
struct SearchTable {
  std::mutex lock;
  std::set<Search*> live;
};

SearchTable& Searches() {
  static SearchTable* table = new SearchTable;  // lives for the process
  return *table;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

bool ListFolder(const HostPath& pattern, std::vector<Entry>* out) {
  std::filesystem::path folder = pattern.host.parent_path();
  bool isRoot = folder == DriveRoot();
  std::unique_ptr<DIR, DirCloser> d(opendir(folder.c_str()));
  if (!d) return Fail(ERROR_PATH_NOT_FOUND);
  std::vector<Entry> found;
  while (dirent* e = readdir(d.get())) {
    std::string hostName = e->d_name;
    if (hostName == "." || hostName == "..") continue;
    std::u16string name = WindowsName(hostName);
    if (!IsValidName(name, false) || HostName(name) != hostName) continue;  // not reachable by a Windows path
    if (!MatchesPattern(pattern.written, name)) continue;
    Entry entry{name, {}};
    if (ReadFileState(folder / hostName, false, &entry.state) != ERROR_SUCCESS) continue;
    found.push_back(std::move(entry));
  }
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return platform::text::CompareNoCase(a.name, b.name) < 0; });
  if (!isRoot) {
    FileState self, parent;
    if (MatchesPattern(pattern.written, u".") && ReadFileState(folder, false, &self) == ERROR_SUCCESS)
      out->push_back(Entry{u".", self});
    if (MatchesPattern(pattern.written, u"..") && ReadFileState(folder.parent_path(), false, &parent) == ERROR_SUCCESS)
      out->push_back(Entry{u"..", parent});
  }
  for (auto& e : found) out->push_back(std::move(e));
  if (out->empty()) return Fail(ERROR_FILE_NOT_FOUND);
  return true;
}

template <typename FindData>
void Fill(const Entry& e, FindData* data) {
  data->dwFileAttributes = e.state.attributes;
  data->ftCreationTime = e.state.creation;
  data->ftLastAccessTime = e.state.lastAccess;
  data->ftLastWriteTime = e.state.lastWrite;
  data->nFileSizeHigh = static_cast<DWORD>(e.state.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(e.state.size);
  data->dwReserved0 = 0;
  data->dwReserved1 = 0;
  CopyTruncated(e.name, data->cFileName, MAX_PATH);
  data->cAlternateFileName[0] = 0;
}

template <typename FindData>
HANDLE FindFirst(const std::u16string& path, FindData* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HostPath pattern;
  if (!Resolve(path, PathUse::kPattern, &pattern)) return INVALID_HANDLE_VALUE;
  if (pattern.isRoot || pattern.trailingSeparator) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_unique<Search>();
  if (!ListFolder(pattern, &search->entries)) return INVALID_HANDLE_VALUE;
  Fill(search->entries[0], data);
  search->next = 1;
  auto& table = Searches();
  std::lock_guard<std::mutex> guard(table.lock);
  Search* s = search.release();
  table.live.insert(s);
  return s;
}

template <typename FindData>
BOOL FindNext(HANDLE handle, FindData* data) {
  auto& table = Searches();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.live.find(static_cast<Search*>(handle));
  if (it == table.live.end()) return Fail(ERROR_INVALID_HANDLE);
  Search* s = *it;
  if (s->next >= s->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  Fill(s->entries[s->next++], data);
  return TRUE;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) { return FindFirst(FromAnsi(fileName), findData); }
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) { return FindFirst(FromWide(fileName), findData); }
BOOL FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) { return FindNext(findFile, findData); }
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) { return FindNext(findFile, findData); }

BOOL FindClose(HANDLE findFile) {
  auto& table = Searches();
  std::unique_ptr<Search> search;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.live.find(static_cast<Search*>(findFile));
    if (it == table.live.end()) return Fail(ERROR_INVALID_HANDLE);
    search.reset(*it);
    table.live.erase(it);
  }
  return TRUE;
}
