/*
 * Loads optional libraries by name and hands out their entry points. CDllUtils and DLLInterface
 * each own one module handle, while CQuorrelUtils objects share a single one, counted under a
 * lock: the first successful holder loads it and the last one frees it. GetResourceInstance reads
 * the same shared handle, so its answer changes with the holders, and a resource library handle
 * stays valid only while a holder lives.
 */
#include "tarnwell/config/dll_utils.h"

#include <mutex>

#include "platform/base/format.h"
#include "platform/user/message_box.h"

namespace tarnwell {

namespace {

// The resource library shared by every CQuorrelUtils of the process.
struct Quorrel {
  std::mutex lock;
  HMODULE module = nullptr;
  int count = 0;
};

Quorrel& Q() {
  // Never deleted, so holders destroyed during process exit still find the lock and the count.
  static Quorrel* quorrel = new Quorrel;  // lives for the process
  return *quorrel;
}

}  // namespace

CDllUtils::CDllUtils(const char* fileName, BOOL showMessage, BOOL freeOnDestroy) : m_freeOnDestroy(freeOnDestroy) {
  if (!fileName) return;
  m_fileName = std::string(fileName).substr(0, 260);
  m_module = LoadLibraryA(m_fileName.c_str());
  if (!m_module && showMessage) {
    // Read before the text is built, since later calls may change the thread's last error.
    const DWORD error = GetLastError();
    const std::string text = platform::Format("The dll %s could not be loaded.\n[%d]", m_fileName.c_str(),
                                                      static_cast<int>(error));
    MessageBoxA(nullptr, text.c_str(), nullptr, MB_OK);
  }
}

CDllUtils::~CDllUtils() {
  if (m_module && m_freeOnDestroy) FreeLibrary(m_module);
}

BOOL CDllUtils::IsLoaded() const { return m_module ? TRUE : FALSE; }

HMODULE CDllUtils::GetHandle() const { return m_module; }

FARPROC CDllUtils::GetProc(const char* name) const {
  if (!m_module || !name) return nullptr;
  return GetProcAddress(m_module, name);
}

DLLInterface::DLLInterface(const char* fileName) : m_fileName(fileName ? fileName : "") {}

// Unload does nothing when the library was already freed, so an earlier explicit call is harmless.
// Entry points obtained from it are invalid afterwards.
DLLInterface::~DLLInterface() { Unload(); }

BOOL DLLInterface::Load() {
  if (m_module) return TRUE;
  m_module = LoadLibraryA(m_fileName.c_str());
  if (!m_module) {
    m_lastError = GetLastError();
    return FALSE;
  }
  return TRUE;
}

BOOL DLLInterface::Unload() {
  if (!m_module) return FALSE;
  FreeLibrary(m_module);
  m_module = nullptr;
  return TRUE;
}

FARPROC DLLInterface::GetProc(const char* name) const {
  if (!m_module || !name) return nullptr;
  return GetProcAddress(m_module, name);
}

HMODULE GetResourceInstance() {
  Quorrel& q = Q();
  std::lock_guard<std::mutex> guard(q.lock);
  return q.module ? q.module : GetModuleHandleA(nullptr);
}

CQuorrelUtils::CQuorrelUtils() {
  Quorrel& q = Q();
  std::lock_guard<std::mutex> guard(q.lock);
  // While the count is 0, each new holder tries the load again, so an earlier failure is not
  // final.
  if (q.count == 0) q.module = LoadLibraryA("Quorrel.dll");
  if (q.module) {
    ++q.count;
    m_counted = true;
  }
}

CQuorrelUtils::~CQuorrelUtils() {
  Quorrel& q = Q();
  std::lock_guard<std::mutex> guard(q.lock);
  // A holder whose load failed was never counted. If it lowered the count, it could free the
  // library under a later holder that did load it.
  if (!m_counted) return;
  if (--q.count == 0) {
    FreeLibrary(q.module);
    q.module = nullptr;
  }
}

BOOL CQuorrelUtils::IsLoaded() const {
  Quorrel& q = Q();
  std::lock_guard<std::mutex> guard(q.lock);
  return q.module ? TRUE : FALSE;
}

HMODULE CQuorrelUtils::GetHandle() const {
  Quorrel& q = Q();
  std::lock_guard<std::mutex> guard(q.lock);
  return q.module;
}

}  // namespace tarnwell
