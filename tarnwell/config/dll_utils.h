// Holders of optional libraries loaded by name: CDllUtils (one library, loaded at once),
// DLLInterface (the base of library interfaces bound by name) and CQuorrelUtils (the resource
// library, shared by the whole process while one holder lives). A missing library shows only in
// their answers (not loaded, null entry points).
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/kernel/libraries.h"

namespace tarnwell {

class CDllUtils {
 public:
  // Loads the library at once; when that fails and showMessage is set, says so in a message box
  // ("The dll %s could not be loaded.\n[%d]"). A null name holds nothing.
  CDllUtils(const char* fileName, BOOL showMessage, BOOL freeOnDestroy);
  virtual ~CDllUtils();
  CDllUtils(const CDllUtils&) = delete;
  CDllUtils& operator=(const CDllUtils&) = delete;

  virtual BOOL IsLoaded() const;
  virtual HMODULE GetHandle() const;
  // Null when nothing is loaded or the name is null.
  virtual FARPROC GetProc(const char* name) const;

 private:
  std::string m_fileName;  // at most 260 characters
  HMODULE m_module = nullptr;
  BOOL m_freeOnDestroy;
};

class DLLInterface {
 public:
  explicit DLLInterface(const char* fileName);
  virtual ~DLLInterface();
  DLLInterface(const DLLInterface&) = delete;
  DLLInterface& operator=(const DLLInterface&) = delete;

  // Loads and resolves the derived class's entry points; frees them.
  virtual BOOL Bind() = 0;
  virtual BOOL Unbind() = 0;

  // Loads the library once: 1 when loaded; on failure keeps the system error and returns 0.
  BOOL Load();
  // 1 when the library was loaded and is freed now.
  BOOL Unload();
  FARPROC GetProc(const char* name) const;

  std::string m_fileName;
  HMODULE m_module = nullptr;
  BOOL m_bound = FALSE;  // set by the derived class when every entry point was found
  DWORD m_lastError = 0;
};

// The module that strings and dialogs loaded by number come from: the program's own unless a
// CQuorrelUtils holds the resource library.
HMODULE GetResourceInstance();

class CQuorrelUtils {
 public:
  CQuorrelUtils();
  virtual ~CQuorrelUtils();
  CQuorrelUtils(const CQuorrelUtils&) = delete;
  CQuorrelUtils& operator=(const CQuorrelUtils&) = delete;

  virtual BOOL IsLoaded() const;
  virtual HMODULE GetHandle() const;

 private:
  bool m_counted = false;
};

}  // namespace tarnwell
