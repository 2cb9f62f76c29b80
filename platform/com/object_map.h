// A server's object map: its creatable classes with the class object and registry script of each,
// and what a server module does with them all (register the class objects, revoke them, write and
// remove the registration of the server with its type library).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/com/registrar.h"

namespace platform::com {

struct ObjectMapEntry {
  const CLSID* clsid;
  // A new class object for the class, with one reference for the caller.
  IClassFactory* (*makeClassObject)();
  // The class's registry script ("%MODULE%" stands for the server's path).
  std::u16string_view script;
};

class ObjectMap {
 public:
  explicit ObjectMap(std::span<const ObjectMapEntry> entries) : entries_(entries) {}
  ~ObjectMap();
  ObjectMap(const ObjectMap&) = delete;
  ObjectMap& operator=(const ObjectMap&) = delete;

  // Makes and registers each class object (stopping at the first failure, whose HRESULT it
  // returns).
  HRESULT RegisterClassObjects(DWORD context, DWORD flags);
  // Revokes and releases the class objects registered; S_OK also when there were none.
  HRESULT RevokeClassObjects();
  // Runs each class's script (registering or unregistering) and registers or unregisters the
  // type library, when one is given.
  HRESULT RegisterServer(std::u16string_view modulePath, const TypeLibraryTable* library);
  HRESULT UnregisterServer(std::u16string_view modulePath, const TypeLibraryTable* library);

 private:
  std::span<const ObjectMapEntry> entries_;
  std::vector<std::pair<DWORD, IClassFactory*>> registered_;
};

}  // namespace platform::com
