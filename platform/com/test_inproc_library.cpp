#include "platform/com/test_inproc_library.h"

#include "platform/base/guid.h"
#include "platform/com/class_factory.h"
#include "platform/com/inproc_server.h"
#include "platform/com/test_calc.h"
#include "platform/kernel/libraries.h"
#include "platform/registry/registry.h"

namespace platform::com::testing {

namespace {

HRESULT TestDllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  *object = nullptr;
  if (clsid != CLSID_TestCalc) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = MakeClassObject<ClassFactory<TestCalc>>();
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

HRESULT TestDllCanUnloadNow() { return TestCalc::LiveObjects() == 0 ? S_OK : S_FALSE; }

}  // namespace

void RegisterTestInprocLibraries() {
  using platform::kernel::Export;
  platform::kernel::RegisterLibrary(kInprocLibraryName, {Export("DllGetClassObject", &TestDllGetClassObject),
                                                         Export("DllCanUnloadNow", &TestDllCanUnloadNow)});
  platform::kernel::RegisterLibrary("ComTestNoEntry.dll", {Export("DllCanUnloadNow", &TestDllCanUnloadNow)});
}

void RegisterInprocServer(REFCLSID clsid, const std::u16string& library) {
  const std::u16string key = u"CLSID\\" + platform::guid::FormatW(clsid) + u"\\InprocServer32";
  SHSetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, library.c_str(),
              static_cast<DWORD>((library.size() + 1) * sizeof(WCHAR)));
}

}  // namespace platform::com::testing
