#include "platform/com/object_map.h"

#include "platform/com/class_objects.h"

namespace platform::com {

ObjectMap::~ObjectMap() { RevokeClassObjects(); }

HRESULT ObjectMap::RegisterClassObjects(DWORD context, DWORD flags) {
  for (const ObjectMapEntry& entry : entries_) {
    IClassFactory* factory = entry.makeClassObject();
    if (!factory) return E_OUTOFMEMORY;
    DWORD cookie = 0;
    const HRESULT hr = CoRegisterClassObject(*entry.clsid, factory, context, flags, &cookie);
    if (FAILED(hr)) {
      factory->Release();
      return hr;
    }
    registered_.emplace_back(cookie, factory);
  }
  return S_OK;
}

HRESULT ObjectMap::RevokeClassObjects() {
  HRESULT result = S_OK;
  for (auto& [cookie, factory] : registered_) {
    if (HRESULT hr = CoRevokeClassObject(cookie); FAILED(hr)) result = hr;
    factory->Release();
  }
  registered_.clear();
  return result;
}

HRESULT ObjectMap::RegisterServer(std::u16string_view modulePath, const TypeLibraryTable* library) {
  const Replacements replacements{{u"MODULE", std::u16string(modulePath)}};
  for (const ObjectMapEntry& entry : entries_) {
    if (HRESULT hr = UpdateRegistryFromScript(entry.script, true, replacements); FAILED(hr)) return hr;
  }
  return library ? RegisterTypeLibrary(*library, modulePath) : S_OK;
}

HRESULT ObjectMap::UnregisterServer(std::u16string_view modulePath, const TypeLibraryTable* library) {
  const Replacements replacements{{u"MODULE", std::u16string(modulePath)}};
  HRESULT result = S_OK;
  for (const ObjectMapEntry& entry : entries_) {
    if (HRESULT hr = UpdateRegistryFromScript(entry.script, false, replacements); FAILED(hr)) result = hr;
  }
  if (library) {
    const HRESULT hr = UnregisterTypeLibrary(*library);
    if (FAILED(hr) && hr != TYPE_E_LIBNOTREGISTERED) result = hr;
  }
  return result;
}

}  // namespace platform::com
