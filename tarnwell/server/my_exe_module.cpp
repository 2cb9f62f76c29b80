#include "tarnwell/server/my_exe_module.h"

#include "platform/kernel/sync_objects.h"

namespace tarnwell {

CMyExeModule::CMyExeModule() { m_codeSemaphore = CreateSemaphoreA(nullptr, 1, 1, kCodeSemaphoreName); }

CMyExeModule::~CMyExeModule() {
  if (m_codeSemaphore) CloseHandle(m_codeSemaphore);
}

void CMyExeModule::WaitCodeSemaphore() {
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, kCodeSemaphoreName);
  if (!semaphore) return;
  WaitForSingleObject(semaphore, INFINITE);
  CloseHandle(semaphore);
}

void CMyExeModule::ReleaseCodeSemaphore() {
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, kCodeSemaphoreName);
  if (!semaphore) return;
  ReleaseSemaphore(semaphore, 1, nullptr);
  CloseHandle(semaphore);
}

CMyExeModule& TheModule() {
  // Never destroyed: the monitor thread and COM threads may use it until the process ends.
  static CMyExeModule* module = new CMyExeModule;
  return *module;
}

}  // namespace tarnwell
