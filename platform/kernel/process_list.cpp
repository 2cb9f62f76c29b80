/*
 * Lists the machine's live processes by checking each record of the shared process table against
 * the host's own process data. RunningProcesses does this under the machine lock and copies out
 * what it needs; both the snapshot and EnumProcesses are built on it. A snapshot is fixed when it
 * is created, so the Process32 calls just move a cursor over that copy and do not see later starts
 * or exits.
 */
#include "platform/kernel/process_list.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/kernel/host_process.h"
#include "platform/kernel/machine_link.h"
#include "platform/kernel/machine_records.h"

namespace platform::kernel {

namespace {

using namespace machine;

struct RunningProcess {
  DWORD pid;
  DWORD parentPid;
  DWORD threads;
  std::u16string exeFile;
};

// The machine's running processes, in the order of the table; false with the last error set
// when the machine cannot be reached.
bool RunningProcesses(std::vector<RunningProcess>* out) {
  auto link = MachineLink::Current();
  if (!link) return false;
  MachineLockGuard lock(*link);
  const Segment& s = link->segment();
  for (std::uint32_t i = 0; i < kMaxProcesses; ++i) {
    const ProcessRecord& p = s.processes[i];
    // A record is marked starting before its pid is known, so pid 0 has to be skipped here.
    if (p.pid == 0 || (p.state != ProcessState::kRunning && p.state != ProcessState::kStarting)) continue;
    auto stat = host::ReadProcessStat(p.pid);
    // The host reuses pids, so the start time must match as well; otherwise a stale record could
    // list an unrelated process. Zombies (Z) and dead processes (X) have ended even though the
    // host still shows them.
    if (!stat || stat->startTime != p.startTime || stat->state == 'Z' || stat->state == 'X') continue;
    std::u16string_view image(p.image, p.imageLength);
    const auto separator = image.find_last_of(u"\\/");
    // For C:\Apps\Tool.exe the last separator is at index 7, so 8 characters go and Tool.exe is
    // left. An image without a separator is kept whole.
    if (separator != std::u16string_view::npos) image.remove_prefix(separator + 1);
    out->push_back({p.pid, p.parentPid, stat->threads, std::u16string(image)});
  }
  return true;
}

// The cursor belongs to the object, so all users of one snapshot share it, and the lock covers its
// moves. The list is const, which keeps the pointers Take hands out valid for as long as the
// object lives.
class SnapshotObject final : public KernelObject {
 public:
  explicit SnapshotObject(std::vector<RunningProcess> processes) : processes_(std::move(processes)) {}
  const char* TypeName() const override { return "Snapshot"; }

  // The entry at the cursor (moved to the start first when `first`); null after the last.
  const RunningProcess* Take(bool first) {
    std::lock_guard<std::mutex> guard(lock_);
    if (first) next_ = 0;
    if (next_ >= processes_.size()) return nullptr;
    return &processes_[next_++];
  }

 private:
  std::mutex lock_;
  const std::vector<RunningProcess> processes_;
  std::size_t next_ = 0;
};

void CopyName(const std::u16string& name, WCHAR (&out)[MAX_PATH]) {
  // Cut to MAX_PATH - 1 characters so that the terminator fits.
  const std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::copy(name.begin(), name.begin() + n, out);
  out[n] = 0;
}

void CopyName(const std::u16string& name, CHAR (&out)[MAX_PATH]) {
  const std::string ansi = text::Utf16ToAnsi(name);
  const std::size_t n = std::min<std::size_t>(ansi.size(), MAX_PATH - 1);
  std::copy(ansi.begin(), ansi.begin() + n, out);
  out[n] = 0;
}

template <class Entry>
BOOL TakeEntry(HANDLE snapshot, Entry* entry, bool first) {
  auto object = LookupHandleAs<SnapshotObject>(snapshot);
  if (!object) return FALSE;
  // Checked before Take, so a call with a bad entry does not use up a process.
  if (!entry || entry->dwSize < sizeof(Entry)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  const RunningProcess* p = object->Take(first);
  if (!p) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  entry->cntUsage = 0;
  entry->th32ProcessID = p->pid;
  entry->th32DefaultHeapID = 0;
  entry->th32ModuleID = 0;
  entry->cntThreads = p->threads;
  entry->th32ParentProcessID = p->parentPid;
  entry->pcPriClassBase = 8;  // normal priority class
  entry->dwFlags = 0;
  CopyName(p->exeFile, entry->szExeFile);
  return TRUE;
}

}  // namespace

}  // namespace platform::kernel

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  using namespace platform::kernel;
  std::vector<RunningProcess> processes;
  // Without the process flag the machine is not consulted, and the snapshot is created empty.
  if ((flags & TH32CS_SNAPPROCESS) && !RunningProcesses(&processes)) return INVALID_HANDLE_VALUE;
  HANDLE handle = InsertHandle(std::make_shared<SnapshotObject>(std::move(processes)));
  return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) { return platform::kernel::TakeEntry(snapshot, entry, true); }
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) { return platform::kernel::TakeEntry(snapshot, entry, false); }
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return platform::kernel::TakeEntry(snapshot, entry, true);
}
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return platform::kernel::TakeEntry(snapshot, entry, false);
}

BOOL EnumProcesses(DWORD* processIds, DWORD bytes, DWORD* bytesReturned) {
  if (!processIds || !bytesReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<platform::kernel::RunningProcess> processes;
  if (!platform::kernel::RunningProcesses(&processes)) return FALSE;
  // Whole ids only: with room for 10 bytes and five processes, 10 / 4 = 2 ids are stored and 8
  // bytes reported. A caller whose buffer comes back full cannot tell whether there were more and
  // should retry with a larger one.
  const std::size_t n = std::min<std::size_t>(processes.size(), bytes / sizeof(DWORD));
  for (std::size_t i = 0; i < n; ++i) processIds[i] = processes[i].pid;
  *bytesReturned = static_cast<DWORD>(n * sizeof(DWORD));
  return TRUE;
}
