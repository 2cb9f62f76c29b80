// BTOPPApi: object push for client programs. As a client it pushes a file to a remote device,
// pulls the remote business card, exchanges both or opens a session for several pushes; as the
// server's owner it creates and removes the object-push service. Each method forwards to the
// hub's operation of the same name; the object-push application reports through the two static
// callbacks, which fire the events on every live object of the class.
#pragma once

#include "tarnwell/automation/automation_interfaces.h"
#include "tarnwell/automation/class_shape.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell::automation {

class CBTOPPApi final : public ApiClass<CBTOPPApi, IBTOPPApi, DIID__IBTOPPApiEvents, true> {
 public:
  CBTOPPApi();
  ~CBTOPPApi() override;

  HRESULT OPP_Pull(VARIANT bda, VARIANT guid, BSTR szServiceName, BSTR pszFolder, LONG* pHandle,
                   LONG opp_flags) override;
  HRESULT OPP_Push(VARIANT bda, VARIANT guid, BSTR szServiceName, BSTR pszName, LONG* pHandle) override;
  HRESULT OPP_Exchange(VARIANT bda, VARIANT guid, BSTR szServiceName, BSTR pszName, BSTR pszFolder,
                       LONG* pHandle) override;
  HRESULT OPP_CreateServerConnection(VARIANT guid) override;
  HRESULT OPP_RemoveServerConnection() override;
  HRESULT OPP_Abort(LONG lHandle) override;
  HRESULT OPP_Open(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG* pHandle) override;
  HRESULT OPP_Close(LONG lHandle) override;
  HRESULT OPP_PushEx(BSTR pszName) override;

  // The object-push application's reports: a transaction's end (1 push, 2 pull, 3 and 4 the steps
  // of an exchange, 5 abort, 6 open, 7 close, 8 push over an open session) and its progress.
  static void OPPResultCallback(void* owner, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                const GUID& uuid, LONG trans, LONG result, const char16_t* objectName);
  static void OPPProgressCallback(void* owner, LONG trans, const char16_t* objectName, LONG current, LONG total,
                                  LONG result);

  BD_ADDR m_bdAddr{};
  LONG m_lHandle = 0;
};

// An application's result as an event's hr: results 1 and 44, which would read as success, are
// E_FAIL (the original traced).
LONG OppEventResult(LONG result);

namespace opp_api_testing {
// The throttle's memory back to its start.
void ResetThrottle();
}  // namespace opp_api_testing

}  // namespace tarnwell::automation
