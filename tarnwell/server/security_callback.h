// The security callback object: the one client object (the security automation object's) that
// takes every security question of the server to the user, and its registration. Each question
// returns the HRESULT of firing the event; a negative one means that it was not delivered. The
// answers come back through CBtSecurity's answer operations.
#pragma once

#include <functional>

#include "platform/base/errors.h"
#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_types.h"
#include "tarnwell/stack/obex/oapp_auth.h"

namespace tarnwell {

class CBTSecurityCallback {
 public:
  // BTAuthorizeRequest: the identifier as the user sees it.
  virtual HRESULT NotifyAuthorizeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                         UINT8 securityId, const char16_t* serviceName) = 0;
  // BTPINCodeRequest; the service name is null for the device manager's requests.
  virtual HRESULT NotifyPINCodeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                       const char16_t* serviceName) = 0;
  // BTAuthenticationComplete.
  virtual HRESULT NotifyAuthenticationComplete(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                               LONG result) {
    (void)address, (void)devClass, (void)name, (void)result;
    return E_NOTIMPL;
  }
  // BTFTPServerEventCallback and BTOPPServerEventCallback.
  virtual HRESULT NotifyFTPServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                       LONG handle, const char16_t* objectName) {
    (void)event, (void)address, (void)devClass, (void)name, (void)handle, (void)objectName;
    return E_NOTIMPL;
  }
  virtual HRESULT NotifyOPPServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                       LONG handle, const char16_t* objectName) {
    (void)event, (void)address, (void)devClass, (void)name, (void)handle, (void)objectName;
    return E_NOTIMPL;
  }
  // The OBEX authentication question of a client profile.
  virtual HRESULT NotifyOAPPAuthentication(const SecOappAuthQuestion& question) {
    (void)question;
    return E_NOTIMPL;
  }
  // The synchronisation questions.
  virtual HRESULT NotifySyncConflict(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG dataType,
                                     const char16_t* objectName, LONG conflictType, LONG handle) {
    (void)address, (void)devClass, (void)name, (void)dataType, (void)objectName, (void)conflictType, (void)handle;
    return E_NOTIMPL;
  }
  virtual HRESULT NotifySyncDelete(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG dataType,
                                   const char16_t* objectName, LONG conflictType) {
    (void)address, (void)devClass, (void)name, (void)dataType, (void)objectName, (void)conflictType;
    return E_NOTIMPL;
  }
  virtual HRESULT NotifySync0Vcf(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG request,
                                 const char16_t* nameText) {
    (void)address, (void)devClass, (void)name, (void)request, (void)nameText;
    return E_NOTIMPL;
  }

 protected:
  virtual ~CBTSecurityCallback() = default;
};

// Registers the object (null: none). Clearing or replacing it waits for calls in progress to the
// old one, so that its owner may go away right after.
void SecSetCallbackObject(CBTSecurityCallback* object);
// Clears the registration when it is this object (as SecSetCallbackObject(nullptr)).
void SecDropCallbackObject(CBTSecurityCallback* object);
// Calls the registered object with no lock of the server held; E_NOINTERFACE when none is
// registered, else the call's result (an exception in the call counts as E_FAIL).
HRESULT SecWithCallbackObject(const std::function<HRESULT(CBTSecurityCallback&)>& call);

}  // namespace tarnwell
