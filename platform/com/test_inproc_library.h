// In-process server libraries for the tests of the COM kit: "ComTestInproc.dll" serves the test
// class from DllGetClassObject (other classes: CLASS_E_CLASSNOTAVAILABLE) and can be unloaded once
// no test object lives; "ComTestNoEntry.dll" lacks DllGetClassObject.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace platform::com::testing {

inline constexpr char16_t kInprocLibraryPath[] = u"C:\\Program Files\\Com Test\\ComTestInproc.dll";
inline constexpr char kInprocLibraryName[] = "ComTestInproc.dll";
inline constexpr char16_t kNoEntryLibraryPath[] = u"C:\\Program Files\\Com Test\\ComTestNoEntry.dll";

// Registers both libraries with the loader (present, not loaded).
void RegisterTestInprocLibraries();

// Writes HKCR\CLSID\{clsid}\InprocServer32 with `library` as its default value.
void RegisterInprocServer(REFCLSID clsid, const std::u16string& library);

}  // namespace platform::com::testing
