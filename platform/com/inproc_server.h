// In-process servers: a class whose HKCR\CLSID\{clsid}\InprocServer32 key names a library (its
// default value) is served by that library's DllGetClassObject. The library is loaded through
// LoadLibrary on the first activation and stays loaded for the process until
// CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK.
#pragma once

#include "platform/com/interfaces.h"

// What an in-process server library exports.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, LPVOID* object);
using LPFNCANUNLOADNOW = HRESULT (*)();

// Unloads each in-process server library whose DllCanUnloadNow answers S_OK; a library without
// that export stays loaded.
void CoFreeUnusedLibraries();

namespace platform::com {

// The class object of clsid from its in-process server library. REGDB_E_CLASSNOTREG when the
// class has no InprocServer32 key (or an empty library name), CO_E_DLLNOTFOUND when the library
// does not load, CO_E_ERRORINDLL when it lacks DllGetClassObject; otherwise what DllGetClassObject
// answers.
HRESULT GetInprocClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace platform::com
