/*
 * Implements the Win32 calls that open, query and end processes. Handles to other processes go
 * through ProcessObject, while ending the calling process goes through EndNow, which records the
 * exit code in the machine's table before the host process disappears.
 */
#include "platform/kernel/processes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/kernel/machine_records.h"
#include "platform/kernel/own_process.h"
#include "platform/kernel/process_object.h"
#include "platform/kernel/threads.h"

namespace platform::kernel {

namespace {

// A host exit status keeps only the low 8 bits, so a code of 256 would read as 0, a success. The
// host therefore sees just 0 or 1, and the full code goes into the record.
int HostStatus(DWORD exitCode) { return exitCode == 0 ? 0 : 1; }

// The link whose record stands for this process when there is one to record in: the current
// one, or the one reserved by the process that started this one.
std::shared_ptr<machine::MachineLink> RecordingLink() {
  if (auto link = machine::MachineLink::IfLinked()) return link;
  if (std::getenv(kProcessSlotVariable)) return machine::MachineLink::Current();
  return nullptr;
}

[[noreturn]] void EndNow(DWORD exitCode, bool flush) {
  const int status = EndProgram(exitCode);
  if (flush) std::fflush(nullptr);
  // Leaves at once, without atexit handlers or static destructors, so buffered output is lost
  // unless it was flushed above. ExitProcess asks for the flush; TerminateProcess does not.
  _exit(status);
}

}  // namespace

int EndProgram(DWORD exitCode) {
  if (auto link = RecordingLink()) link->RecordOwnExitCode(exitCode);
  return HostStatus(exitCode);
}

}  // namespace platform::kernel

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  using namespace platform::kernel;
  if (processId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto link = machine::MachineLink::Current();
  if (!link) return nullptr;
  std::shared_ptr<ProcessObject> process;
  {
    std::lock_guard<std::mutex> objects(link->objectsLock());
    machine::MachineLockGuard lock(*link);
    const std::uint32_t slot = machine::FindProcess(link->segment(), processId);
    if (slot == machine::kNoSlot) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    process = BindProcess(link, slot);
  }
  // By now both locks are released; the object's hold on the record keeps it in place.
  return InsertHandle(std::move(process));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == GetCurrentProcess()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto object = platform::kernel::LookupHandleAs<platform::kernel::ProcessObject>(process);
  if (!object) return FALSE;
  *exitCode = object->ExitCode();
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  using namespace platform::kernel;
  if (process == GetCurrentProcess()) EndNow(exitCode, false);
  auto object = LookupHandleAs<ProcessObject>(process);
  if (!object) return FALSE;
  // An ordinary handle can also refer to the calling process, so the id is compared too.
  if (object->ProcessId() == GetCurrentProcessId()) EndNow(exitCode, false);
  DWORD error = ERROR_SUCCESS;
  if (!object->Terminate(exitCode, &error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

void ExitProcess(UINT exitCode) { platform::kernel::EndNow(exitCode, true); }
