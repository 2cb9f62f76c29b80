/*
 * Starts object transfers (push, pull, exchange and the open, push, close sequence) through the
 * hub and reports their results and progress as events. Requests that name a device go through
 * ClientRequest, which converts the arguments, makes the call and stores the address in the
 * object. The hub later calls the static callbacks with the owner pointer; they look up that
 * object's address and handle among the live objects and fire the event on all of them. Progress
 * reports first pass a throttle that all objects share.
 */
#include "tarnwell/automation/opp_api.h"

#include <cstring>
#include <string>

#include "tarnwell/automation/progress_throttle.h"
#include "tarnwell/config/dll_utils.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell::automation {

namespace {

using platform::com::BstrView;
using platform::com::Variant;

// The last progress report fired, for all objects of the class together.
ProgressThrottle& LastProgress() {
  // Allocated once and never freed, so a callback arriving during process exit can still use it.
  static ProgressThrottle* throttle = new ProgressThrottle("CBTOPPApi::OPPProgressCallback");
  return *throttle;
}

// Copies the text into a string of its own, which the methods below keep alive until the hub call
// has returned.
std::u16string WideArgument(BSTR text) { return std::u16string(BstrView(text)); }

// The owner's address and handle, when the owner still lives.
bool OwnerState(void* owner, BD_ADDR address, LONG* handle) {
  // The owner pointer is only compared, never dereferenced, so a callback for an object already
  // destroyed is harmless. In that case address and handle are left untouched, and callers
  // therefore set them to zero beforehand.
  bool found = false;
  ForEachLive<CBTOPPApi>(CBTOPPApi::List(), [&](CBTOPPApi& object) {
    if (&object != owner) return;
    std::memcpy(address, object.m_bdAddr, sizeof(BD_ADDR));
    *handle = object.m_lHandle;
    found = true;
  });
  return found;
}

// The format may use at most one integer; messages without a number pass 0 just to fill the
// parameter.
void TraceOpp(TRACE_LEVEL level, const char* format, LONG value) {
  if (GetTraceLevel(TRACE_MODULE_OBEX) >= level) TracePrintf(TRACE_TYPE_GENERIC, format, static_cast<int>(value));
}

// A client request: the arguments converted, the hub called, the object's handle handed out and
// the address kept whatever the hub answered.
template <class Call>
HRESULT ClientRequest(CBTOPPApi* self, const VARIANT& bda, const VARIANT& guid, BSTR serviceName, LONG* pHandle,
                      const char* method, Call call) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address{};
    GUID uuid{};
    if (FAILED(ReadAddressAndGuid(bda, guid, address, &uuid))) return E_INVALIDARG;
    const std::string name = AnsiArgument(serviceName);
    const LONG status = call(address, uuid, name.c_str());
    // Must follow the call, because the hub is handed a pointer to m_lHandle and the value read
    // earlier would be the previous one. Arguments that fail to convert return before this point,
    // leaving pHandle and the stored address unchanged.
    if (pHandle) *pHandle = self->m_lHandle;
    std::memcpy(self->m_bdAddr, address, sizeof address);
    return HubResult(status, method);
  });
}

}  // namespace

// Replaces the results 1 and 44 by E_FAIL and traces the original number, which the event no
// longer shows. As an HRESULT, a positive value such as 44 would read as success. Other results
// pass unchanged.
LONG OppEventResult(LONG result) {
  if (result != 1 && result != 44) return result;
  TraceOpp(BT_TRACE_LEVEL_ERROR, "BTOPPApi:  result %d reported as E_FAIL", result);
  return E_FAIL;
}

CBTOPPApi::CBTOPPApi() = default;

// An object whose handle is still 0 has nothing to detach.
CBTOPPApi::~CBTOPPApi() {
  if (m_lHandle != 0) CBtComIf::OPPDetachApi(this);
}

HRESULT CBTOPPApi::OPP_Pull(VARIANT bda, VARIANT guid, BSTR szServiceName, BSTR pszFolder, LONG* pHandle,
                            LONG opp_flags) {
  const std::u16string folder = WideArgument(pszFolder);
  return ClientRequest(this, bda, guid, szServiceName, pHandle, "OPP_Pull",
                       [&](const BD_ADDR address, const GUID& uuid, const char* name) {
                         return CBtComIf::OPPPull(this, &OPPResultCallback, &OPPProgressCallback, address, uuid, name,
                                                  folder.c_str(), opp_flags, &m_lHandle);
                       });
}

HRESULT CBTOPPApi::OPP_Push(VARIANT bda, VARIANT guid, BSTR szServiceName, BSTR pszName, LONG* pHandle) {
  const std::u16string file = WideArgument(pszName);
  return ClientRequest(this, bda, guid, szServiceName, pHandle, "OPP_Push",
                       [&](const BD_ADDR address, const GUID& uuid, const char* name) {
                         return CBtComIf::OPPPush(this, &OPPResultCallback, &OPPProgressCallback, address, uuid, name,
                                                  file.c_str(), 0, &m_lHandle);
                       });
}

HRESULT CBTOPPApi::OPP_Exchange(VARIANT bda, VARIANT guid, BSTR szServiceName, BSTR pszName, BSTR pszFolder,
                                LONG* pHandle) {
  const std::u16string file = WideArgument(pszName);
  const std::u16string folder = WideArgument(pszFolder);
  return ClientRequest(this, bda, guid, szServiceName, pHandle, "OPP_Exchange",
                       [&](const BD_ADDR address, const GUID& uuid, const char* name) {
                         // The hub takes the folder before the file, the reverse of this method's
                         // own parameters. Both are UTF-16 strings, so the compiler would not
                         // notice a swap.
                         return CBtComIf::OPPExchange(this, &OPPResultCallback, &OPPProgressCallback, address, uuid,
                                                      name, folder.c_str(), file.c_str(), 0, &m_lHandle);
                       });
}

HRESULT CBTOPPApi::OPP_CreateServerConnection(VARIANT guid) {
  MethodScope scope;
  return Guarded([&] {
    GUID uuid{};
    if (FAILED(CMyExeModule::VariantToGuid(guid, &uuid))) return E_INVALIDARG;
    return HubResult(CBtComIf::OPPCreateServerConnection(&uuid), "OPP_CreateServerConnection");
  });
}

HRESULT CBTOPPApi::OPP_RemoveServerConnection() {
  MethodScope scope;
  return Guarded([&] { return HubResult(CBtComIf::OPPRemoveServerConnection(), "OPP_RemoveServerConnection"); });
}

HRESULT CBTOPPApi::OPP_Abort(LONG) {
  MethodScope scope;
  return Guarded([&] { return HubResult(CBtComIf::OPPAbort(), "OPP_Abort"); });
}

HRESULT CBTOPPApi::OPP_Open(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG* pHandle) {
  // Declared ahead of the MethodScope that ClientRequest creates, so it is destroyed after that
  // scope has ended; OPP_Close and OPP_PushEx keep the same order.
  CQuorrelUtils resources;
  return ClientRequest(this, bda, guid, szServiceName, pHandle, "OPP_Open",
                       [&](const BD_ADDR address, const GUID& uuid, const char* name) {
                         return CBtComIf::OPPOpen(this, &OPPResultCallback, address, uuid, name, &m_lHandle);
                       });
}

HRESULT CBTOPPApi::OPP_Close(LONG) {
  CQuorrelUtils resources;
  MethodScope scope;
  return Guarded([&] { return HubResult(CBtComIf::OPPClose(&OPPResultCallback), "OPP_Close"); });
}

// Sends only the file name and the callbacks: unlike OPP_Push, it takes no address or service and
// hands out no handle.
HRESULT CBTOPPApi::OPP_PushEx(BSTR pszName) {
  CQuorrelUtils resources;
  MethodScope scope;
  return Guarded([&] {
    const std::u16string file = WideArgument(pszName);
    return HubResult(CBtComIf::OPPPushEx(&OPPResultCallback, &OPPProgressCallback, file.c_str()), "OPP_PushEx");
  });
}

void CBTOPPApi::OPPResultCallback(void* owner, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, LONG trans,
                                  LONG result, const char16_t* objectName) {
  // Indexed by the transaction number, so the order of the rows matters. Row 0 is a filler, and 3
  // and 4 both lead to the exchange event. A new row also needs the range check below widened.
  static const struct {
    DISPID dispid;
    const char* trace;
  } kEvents[] = {{0, nullptr},
                 {kOppOnPush, "On Push event"},
                 {kOppOnPull, "On Pull event"},
                 {kOppOnExchange, "On Exchange event"},
                 {kOppOnExchange, "On Exchange event"},
                 {kOppOnAbort, nullptr},
                 {kOppOnOpen, "On Open event"},
                 {kOppOnClose, "On Close event"},
                 {kOppOnPushEx, "On PushEx event"}};
  if (trans < 1 || trans > 8) {
    TraceOpp(BT_TRACE_LEVEL_EVENT, "BTOPPApi:  Result Callback returns unknown transaction %d", trans);
    return;
  }
  BD_ADDR address{};
  LONG handle = 0;
  // The answer is ignored on purpose of the event: if the owner is gone, it is still fired, with
  // handle 0 and a zeroed address.
  OwnerState(owner, address, &handle);
  EventArgs args;
  // Transaction 5, the abort, has a shorter event: the handle and a 0, with no address, name or
  // result.
  if (trans == 5) {
    args = {LongValue(handle), LongValue(0)};
  } else {
    args = {LongValue(handle), ByteValue(address, sizeof address), LongValue(trans),
            Variant(std::u16string_view(objectName ? objectName : u"")), LongValue(OppEventResult(result))};
  }
  // Objects being destroyed have left the list's snapshots: a close reaches every other object.
  FireOnAll(kEvents[trans].dispid, std::move(args));
  if (kEvents[trans].trace) TraceOpp(BT_TRACE_LEVEL_EVENT, kEvents[trans].trace, 0);
}

void CBTOPPApi::OPPProgressCallback(void* owner, LONG trans, const char16_t* objectName, LONG current, LONG total,
                                    LONG result) {
  BD_ADDR address{};
  LONG handle = 0;
  // Progress for an owner that is null or gone is discarded, unlike a result, which is still
  // fired.
  if (owner == nullptr || !OwnerState(owner, address, &handle)) return;
  // The throttle is given the raw result, before OppEventResult maps it, so a suppressed report
  // does not trace an error either.
  if (!LastProgress().Pass(handle, trans, 0, objectName, current, total, result)) return;
  FireOnAll(kOppOnProgress, {LongValue(handle), ByteValue(address, sizeof address), LongValue(trans),
                             Variant(std::u16string_view(objectName ? objectName : u"")), LongValue(current),
                             LongValue(total), LongValue(OppEventResult(result))});
}

namespace opp_api_testing {
// The throttle outlives every object, so a test would otherwise start with what the one before it
// left there.
void ResetThrottle() { LastProgress().Reset(); }
}  // namespace opp_api_testing

}  // namespace tarnwell::automation
