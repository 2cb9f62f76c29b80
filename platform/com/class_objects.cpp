#include "platform/com/class_objects.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/inproc_server.h"
#include "platform/com/local_server.h"
#include "platform/registry/registry.h"

namespace platform::com {

namespace {

struct Registration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;
  DWORD context;
  DWORD flags;
  bool suspended;
  bool used = false;  // a single-use class object that has served its one client
};

struct ClassTable {
  std::mutex mutex;
  std::vector<Registration> entries;
  DWORD nextCookie = 1;
};

ClassTable& Table() {
  static auto* table = new ClassTable;
  return *table;
}

std::atomic<DWORD> g_activationTimeout{30000};

bool Offered(const Registration& r) { return !r.suspended && !r.used; }

// Whether another local-server registration of the class is still offered.
bool StillOffered(const ClassTable& table, REFCLSID clsid) {
  for (const Registration& r : table.entries)
    if (r.clsid == clsid && (r.context & CLSCTX_LOCAL_SERVER) && Offered(r)) return true;
  return false;
}

}  // namespace

void SetActivationTimeout(DWORD milliseconds) { g_activationTimeout = milliseconds; }
DWORD ActivationTimeout() { return g_activationTimeout; }

IClassFactory* FindLocalClassObject(REFCLSID clsid, DWORD context) {
  IUnknown* object = nullptr;
  {
    ClassTable& table = Table();
    std::lock_guard lock(table.mutex);
    for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
      if (it->clsid != clsid || !(it->context & context) || !Offered(*it)) continue;
      object = it->object;
      object->AddRef();
      if (!(it->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE))) {
        it->used = true;
        if (!StillOffered(table, clsid)) UnpublishClass(clsid);
      }
      break;
    }
  }
  if (!object) return nullptr;
  void* factory = nullptr;
  const HRESULT hr = object->QueryInterface(IID_IClassFactory, &factory);
  object->Release();
  return SUCCEEDED(hr) ? static_cast<IClassFactory*>(factory) : nullptr;
}

}  // namespace platform::com

using platform::com::Table;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, LPDWORD cookie) {
  if (!object || !cookie) return E_INVALIDARG;
  *cookie = 0;
  if (platform::com::CurrentApartment() == platform::com::Apartment::None) return CO_E_NOTINITIALIZED;
  const bool suspended = (flags & REGCLS_SUSPENDED) != 0;
  auto& table = Table();
  DWORD id = 0;
  {
    std::lock_guard lock(table.mutex);
    object->AddRef();
    id = table.nextCookie++;
    table.entries.push_back({id, clsid, object, context, flags & ~REGCLS_SUSPENDED, suspended});
  }
  // Offered to the machine only once a request for it finds it here.
  if ((context & CLSCTX_LOCAL_SERVER) && !suspended && !platform::com::PublishClass(clsid)) {
    CoRevokeClassObject(id);
    return E_FAIL;
  }
  *cookie = id;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = std::find_if(table.entries.begin(), table.entries.end(), [&](const auto& r) { return r.cookie == cookie; });
    if (it == table.entries.end()) return E_INVALIDARG;
    object = it->object;
    const CLSID clsid = it->clsid;
    const bool local = (it->context & CLSCTX_LOCAL_SERVER) != 0;
    table.entries.erase(it);
    if (local && !platform::com::StillOffered(table, clsid)) platform::com::UnpublishClass(clsid);
  }
  object->Release();
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  HRESULT result = S_OK;
  for (auto& r : table.entries) {
    if (!r.suspended) continue;
    if ((r.context & CLSCTX_LOCAL_SERVER) && !platform::com::PublishClass(r.clsid)) {
      result = E_FAIL;
      continue;
    }
    r.suspended = false;
  }
  return result;
}

HRESULT CoSuspendClassObjects() {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  for (auto& r : table.entries) {
    if (r.suspended) continue;
    r.suspended = true;
    if (r.context & CLSCTX_LOCAL_SERVER) platform::com::UnpublishClass(r.clsid);
  }
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO*, REFIID iid, LPVOID* object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (platform::com::CurrentApartment() == platform::com::Apartment::None) return CO_E_NOTINITIALIZED;
  if (IClassFactory* factory = platform::com::FindLocalClassObject(clsid, context)) {
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
  }
  if (context & CLSCTX_INPROC_SERVER) return platform::com::GetInprocClassObject(clsid, iid, object);
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (platform::com::CurrentApartment() == platform::com::Apartment::None) return CO_E_NOTINITIALIZED;
  IClassFactory* factory = platform::com::FindLocalClassObject(clsid, context);
  // The in-process server comes before a local server; when its library fails, a local server
  // that the context allows is tried, and the library's error stands if there is none.
  HRESULT inprocResult = REGDB_E_CLASSNOTREG;
  if (!factory && (context & CLSCTX_INPROC_SERVER)) {
    void* made = nullptr;
    inprocResult = platform::com::GetInprocClassObject(clsid, IID_IClassFactory, &made);
    factory = static_cast<IClassFactory*>(made);
  }
  if (factory) {
    const HRESULT hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    return hr;
  }
  if (!(context & CLSCTX_LOCAL_SERVER)) return inprocResult;
  // Objects of another process cannot be aggregated.
  if (outer) return CLASS_E_NOAGGREGATION;
  const HRESULT hr = platform::com::CreateLocalServerInstance(clsid, iid, object);
  return hr == REGDB_E_CLASSNOTREG ? inprocResult : hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::u16string key(progId);
  key += u"\\CLSID";
  WCHAR text[64] = {};
  DWORD size = sizeof text - sizeof(WCHAR);
  DWORD type = 0;
  if (SHGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &type, text, &size) != ERROR_SUCCESS || type != REG_SZ)
    return CO_E_CLASSSTRING;
  return CLSIDFromString(text, clsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
}
