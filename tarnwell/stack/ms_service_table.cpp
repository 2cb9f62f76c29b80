// The Windows-stack service table: which configured services may use the Windows stack's
// devices ("DoNotUseMicrosoftDevice").
#include <mutex>
#include <vector>

#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {
namespace {

constexpr std::size_t kMaxServices = 32;
constexpr std::size_t kMaxNameChars = 260;

struct ServiceEntry {
  GUID service;
  std::string name;
  DWORD doNotUseMicrosoftDevice;
};

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::vector<ServiceEntry>& Table() {
  static std::vector<ServiceEntry> table;
  return table;
}

}  // namespace

void MsAddServiceTableEntry(const GUID& service, const std::string& name, DWORD doNotUseMicrosoftDevice) {
  std::lock_guard lock(TableLock());
  if (Table().size() >= kMaxServices) return;
  Table().push_back({service, name.substr(0, kMaxNameChars), doNotUseMicrosoftDevice});
}

void MsClearServiceTable() {
  std::lock_guard lock(TableLock());
  Table().clear();
}

BOOL MsIsServiceEnabled(const GUID& service, const char* name) {
  std::lock_guard lock(TableLock());
  for (const auto& entry : Table()) {
    if (!(entry.service == service)) continue;
    if (name && entry.name != name) continue;
    return entry.doNotUseMicrosoftDevice ? 0 : 1;
  }
  return 1;
}

}  // namespace tarnwell
