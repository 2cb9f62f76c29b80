#include "platform/files/share_modes.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/errors.h"
#include "platform/files/files.h"
#include "platform/files/host_errors.h"

namespace platform::files {

namespace {

constexpr DWORD kReadRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

struct Open {
  std::uint64_t id;
  DWORD access;
  DWORD share;
};

struct Table {
  std::mutex lock;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<Open>> opens;
  std::uint64_t nextId = 1;
};

Table& TheTable() {
  static Table* table = new Table;  // lives for the process
  return *table;
}

bool Conflicts(DWORD access, DWORD share, const Open& other) {
  if ((access & kReadRights) && !(other.share & FILE_SHARE_READ)) return true;
  if ((access & kWriteRights) && !(other.share & FILE_SHARE_WRITE)) return true;
  if ((access & DELETE) && !(other.share & FILE_SHARE_DELETE)) return true;
  if ((other.access & kReadRights) && !(share & FILE_SHARE_READ)) return true;
  if ((other.access & kWriteRights) && !(share & FILE_SHARE_WRITE)) return true;
  if ((other.access & DELETE) && !(share & FILE_SHARE_DELETE)) return true;
  return false;
}

bool Participates(DWORD access) { return (access & (kReadRights | kWriteRights | DELETE)) != 0; }

DWORD Identify(const std::filesystem::path& host, std::pair<std::uint64_t, std::uint64_t>* key) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return WinErrorFromErrno(errno);
  *key = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return ERROR_SUCCESS;
}

DWORD Admit(Table& t, const std::pair<std::uint64_t, std::uint64_t>& key, DWORD access, DWORD share) {
  auto it = t.opens.find(key);
  if (it == t.opens.end()) return ERROR_SUCCESS;
  for (const Open& other : it->second)
    if (Conflicts(access, share, other)) return ERROR_SHARING_VIOLATION;
  return ERROR_SUCCESS;
}

}  // namespace

ShareLease::~ShareLease() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.opens.find({device_, inode_});
  if (it == t.opens.end()) return;
  auto& list = it->second;
  for (auto o = list.begin(); o != list.end(); ++o) {
    if (o->id == id_) {
      list.erase(o);
      break;
    }
  }
  if (list.empty()) t.opens.erase(it);
}

DWORD ExpandAccess(DWORD access) {
  if (access & GENERIC_READ) access |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA;
  if (access & GENERIC_WRITE) access |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
  if (access & GENERIC_EXECUTE) access |= FILE_EXECUTE | FILE_READ_ATTRIBUTES;
  if (access & GENERIC_ALL)
    access |= FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | FILE_READ_ATTRIBUTES |
              FILE_WRITE_ATTRIBUTES | FILE_READ_EA | FILE_WRITE_EA | DELETE;
  return access & 0x00FFFFFFu;
}

DWORD AcquireShare(const std::filesystem::path& host, DWORD desiredAccess, DWORD shareMode,
                   std::unique_ptr<ShareLease>* lease) {
  lease->reset();
  DWORD access = ExpandAccess(desiredAccess);
  if (!Participates(access)) return ERROR_SUCCESS;
  std::pair<std::uint64_t, std::uint64_t> key;
  if (DWORD err = Identify(host, &key); err != ERROR_SUCCESS) return err;
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  if (DWORD err = Admit(t, key, access, shareMode); err != ERROR_SUCCESS) return err;
  std::uint64_t id = t.nextId++;
  t.opens[key].push_back(Open{id, access, shareMode});
  *lease = std::make_unique<ShareLease>(key.first, key.second, id);
  return ERROR_SUCCESS;
}

DWORD CheckShare(const std::filesystem::path& host, DWORD desiredAccess, DWORD shareMode) {
  DWORD access = ExpandAccess(desiredAccess);
  if (!Participates(access)) return ERROR_SUCCESS;
  std::pair<std::uint64_t, std::uint64_t> key;
  if (Identify(host, &key) != ERROR_SUCCESS) return ERROR_SUCCESS;
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return Admit(t, key, access, shareMode);
}

}  // namespace platform::files
