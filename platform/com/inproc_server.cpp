#include "platform/com/inproc_server.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/local_server.h"
#include "platform/kernel/libraries.h"

namespace platform::com {

namespace {

// The in-process server libraries this process has loaded, one LoadLibrary reference each.
struct LoadedInprocServers {
  std::mutex mutex;
  std::vector<HMODULE> modules;
};

LoadedInprocServers& InprocServers() {
  static auto* servers = new LoadedInprocServers;
  return *servers;
}

// Keeps one reference per library: a module already kept gives back the reference just taken.
void KeepLoaded(HMODULE module) {
  LoadedInprocServers& servers = InprocServers();
  std::lock_guard lock(servers.mutex);
  if (std::find(servers.modules.begin(), servers.modules.end(), module) != servers.modules.end()) FreeLibrary(module);
  else servers.modules.push_back(module);
}

}  // namespace

HRESULT GetInprocClassObject(REFCLSID clsid, REFIID iid, void** object) {
  *object = nullptr;
  const std::u16string library = ClassServerValue(clsid, u"InprocServer32");
  if (library.empty()) return REGDB_E_CLASSNOTREG;
  HMODULE module = LoadLibraryW(library.c_str());
  if (!module) return CO_E_DLLNOTFOUND;
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (!getClassObject) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  KeepLoaded(module);
  return getClassObject(clsid, iid, object);
}

}  // namespace platform::com

void CoFreeUnusedLibraries() {
  auto& servers = platform::com::InprocServers();
  std::lock_guard lock(servers.mutex);
  std::erase_if(servers.modules, [](HMODULE module) {
    auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    if (!canUnloadNow || canUnloadNow() != S_OK) return false;
    FreeLibrary(module);
    return true;
  });
}
