#include "tarnwell/server/my_exe_module.h"

#include <atomic>

#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"

namespace tarnwell {

CMyExeModule::CMyExeModule() { m_codeSemaphore = CreateSemaphoreA(nullptr, 1, 1, kCodeSemaphoreName); }

CMyExeModule::~CMyExeModule() {
  if (m_codeSemaphore) CloseHandle(m_codeSemaphore);
}

namespace {
// The thread that holds the code semaphore (0: none): the semaphore has a count of one.
std::atomic<DWORD> g_codeSemaphoreHolder{0};
}  // namespace

void CMyExeModule::WaitCodeSemaphore() {
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, kCodeSemaphoreName);
  if (!semaphore) return;
  if (WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0) g_codeSemaphoreHolder = GetCurrentThreadId();
  CloseHandle(semaphore);
}

void CMyExeModule::ReleaseCodeSemaphore() {
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, kCodeSemaphoreName);
  if (!semaphore) return;
  // Whoever releases it, nobody holds it afterwards.
  g_codeSemaphoreHolder = 0;
  ReleaseSemaphore(semaphore, 1, nullptr);
  CloseHandle(semaphore);
}

bool CMyExeModule::HoldsCodeSemaphore() { return g_codeSemaphoreHolder.load() == GetCurrentThreadId(); }

CMyExeModule& TheModule() {
  // Never destroyed: the monitor thread and COM threads may use it until the process ends.
  static CMyExeModule* module = new CMyExeModule;
  return *module;
}

}  // namespace tarnwell
