// Activation of classes served by in-process libraries: the library that InprocServer32 names is
// loaded through the platform's loader, asked for its class object, kept while objects live and
// unloaded by CoFreeUnusedLibraries; registration and library faults give their errors.
#include <gtest/gtest.h>

#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/com/inproc_server.h"
#include "platform/com/test_calc.h"
#include "platform/com/test_inproc_library.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/threads.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::com;
using namespace platform::com::testing;
using platform::kernel::LibraryLoadCount;

// {5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E10}: a class that the test library does not serve.
constexpr CLSID kOtherClass = {0x5B0E8F3A, 0x9C21, 0x4F7D, {0x8E, 0x44, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x10}};

class InprocServer : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestInprocLibraries();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    EXPECT_EQ(LibraryLoadCount(kInprocLibraryName), 0);
    EXPECT_EQ(CurrentModule().GetLockCount(), 0);
    CoUninitialize();
  }
  platform::testing::TempMachine machine_;
};

TEST_F(InprocServer, CreatedFromItsLibraryCalledReleasedAndUnloaded) {
  RegisterInprocServer(CLSID_TestCalc, kInprocLibraryPath);
  ITestCalc* calc = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, reinterpret_cast<void**>(&calc)),
            S_OK);
  LONG pid = 0;
  EXPECT_EQ(calc->ProcessId(&pid), S_OK);
  EXPECT_EQ(static_cast<DWORD>(pid), GetCurrentProcessId());
  LONG sum = 0;
  EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(LibraryLoadCount(kInprocLibraryName), 1);

  // More activations, through the wider server context and the class object, share the one load.
  ITestCalc* second = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_SERVER, IID_ITestCalc, reinterpret_cast<void**>(&second)),
            S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCalc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  ITestCalc* third = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestCalc, reinterpret_cast<void**>(&third)), S_OK);
  factory->Release();
  EXPECT_EQ(LibraryLoadCount(kInprocLibraryName), 1);
  EXPECT_EQ(TestCalc::LiveObjects(), 3);

  // The library stays while its objects live.
  CoFreeUnusedLibraries();
  EXPECT_EQ(LibraryLoadCount(kInprocLibraryName), 1);
  calc->Release();
  second->Release();
  third->Release();
  EXPECT_EQ(TestCalc::LiveObjects(), 0);
  CoFreeUnusedLibraries();
  EXPECT_EQ(LibraryLoadCount(kInprocLibraryName), 0);

  // What DllGetClassObject answers for a class it does not serve is handed on.
  RegisterInprocServer(kOtherClass, kInprocLibraryPath);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

TEST_F(InprocServer, RegistrationAndLibraryFaults) {
  struct Case {
    const char* name;
    const char16_t* library;  // null: no InprocServer32 key
    DWORD context;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no key", nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"no key, server context", nullptr, CLSCTX_SERVER, REGDB_E_CLASSNOTREG},
      {"empty library name", u"", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"missing file", u"C:\\Windows\\system32\\NoSuchServer.dll", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"missing file, server context", u"C:\\Windows\\system32\\NoSuchServer.dll", CLSCTX_SERVER, CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", kNoEntryLibraryPath, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {"local server only asked for", kInprocLibraryPath, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
  };
  const std::u16string classKey = u"CLSID\\" + platform::guid::FormatW(CLSID_TestCalc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SHDeleteKeyW(HKEY_CLASSES_ROOT, classKey.c_str());
    if (c.library) RegisterInprocServer(CLSID_TestCalc, c.library);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, c.context, IID_ITestCalc, &object), c.expected);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoGetClassObject(CLSID_TestCalc, c.context, nullptr, IID_IClassFactory, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  // A library that failed is not kept loaded.
  EXPECT_EQ(LibraryLoadCount("ComTestNoEntry.dll"), 0);

  // A library made absent after registration fails as a missing file does.
  RegisterInprocServer(CLSID_TestCalc, kInprocLibraryPath);
  platform::kernel::SetLibraryPresent(kInprocLibraryName, false);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object), CO_E_DLLNOTFOUND);
  platform::kernel::SetLibraryPresent(kInprocLibraryName, true);
}

}  // namespace
