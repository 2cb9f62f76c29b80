// Class objects of the process (CoRegisterClassObject and friends) and activation
// (CoGetClassObject, CoCreateInstance). A local-server class object that is registered and not
// suspended is also offered to the other processes of the machine; a suspended one counts as
// absent to every client. A client asking for CLSCTX_LOCAL_SERVER gets the class's running
// server, or starts the program its LocalServer32 key names with " -Embedding" and waits for it
// to register (CO_E_SERVER_EXEC_FAILURE when it does not within the activation time-out). A class
// with an in-process server library is served from it first (inproc_server.h).
#pragma once

#include "platform/com/interfaces.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
inline constexpr DWORD REGCLS_SUSPENDED = 4;

struct COSERVERINFO;

// E_INVALIDARG for a null object or cookie, CO_E_NOTINITIALIZED outside an apartment.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, LPDWORD cookie);
// E_INVALIDARG for a cookie that names no registration.
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();
// A class object registered in this process, else (CLSCTX_INPROC_SERVER) the one of the class's
// in-process server library (inproc_server.h). Class objects of other processes are not handed out.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID iid, LPVOID* object);
// Looks in this order: class objects registered in this process, the in-process server library
// (CLSCTX_INPROC_SERVER), the local server (CLSCTX_LOCAL_SERVER), which is also tried when the
// library fails to load or lacks DllGetClassObject. REGDB_E_CLASSNOTREG when the class is
// registered for none of the contexts, CO_E_DLLNOTFOUND or CO_E_ERRORINDLL from its library when
// there is no local server to fall back on, CLASS_E_NOAGGREGATION from the class object,
// CO_E_SERVER_EXEC_FAILURE when the server program did not register in time, 0x800706BA when its
// process went away.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);
// The class id of a ProgID from HKCR\<ProgID>\CLSID (CO_E_CLASSSTRING when there is none).
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);

namespace platform::com {

// How long CoCreateInstance waits for a server program it started to register (default 30 s).
void SetActivationTimeout(DWORD milliseconds);
DWORD ActivationTimeout();

// The resumed class object of clsid registered in this process, with a reference; null when none.
IClassFactory* FindLocalClassObject(REFCLSID clsid, DWORD context);

}  // namespace platform::com
