// BTSecurityCallback: the one client object that takes the server's security questions (PIN and
// authorisation requests, authentication results, the OBEX servers' and clients' questions, the
// synchronisation questions) to the user, and passes the answers back to the stack.
//
// A client creates the object, advises its event interface and calls RegisterSecurity. The object
// then becomes the target of the server's security questions (the last object to register is the
// target). The target holds a reference on its object; the object withdraws the registration when
// the target's reference is the last one left (its clients released it or were killed), so that a
// question never waits on an object nobody answers for.
#pragma once

#include "tarnwell/automation/automation_interfaces.h"
#include "tarnwell/automation/class_shape.h"
#include "tarnwell/server/security_callback.h"

namespace tarnwell::automation {

class CBTSecurityCallback;

// The stack-side answers of one registration.
class CBTSecurityCallback_int {
 public:
  virtual ~CBTSecurityCallback_int() = default;
  virtual LONG PINCodeReplyRaw(const BD_ADDR address, const DEV_CLASS devClass, const BYTE* name, const BYTE* pin,
                               BYTE pinLength, UINT32 maskLow, UINT32 maskHigh, LONG result);
  virtual LONG AuthorizeReply(const BD_ADDR address, const DEV_CLASS devClass, const BYTE* name, UINT32 maskLow,
                              UINT32 maskHigh, LONG result);
  virtual LONG PINCodeReply(const BD_ADDR address, const DEV_CLASS devClass, const BYTE* name, const BYTE* pin,
                            BYTE pinLength, UINT32 maskLow, UINT32 maskHigh, LONG result);
  virtual LONG OPPServerEventAuthorization(LONG handle, LONG event, LONG authorization, const char16_t* name);
  virtual LONG FTPServerEventAuthorization(LONG handle, LONG event, LONG authorization, const char16_t* name);
  virtual LONG SyncServerEventAuthorization(LONG handle, LONG event, LONG authorization, const char16_t* name);
  virtual LONG OAPPAuthenticate(LONG reference, LONG event, LONG authentication, const char16_t* userId,
                                const char16_t* password);
  virtual LONG RegisterCallbackObject(CBTSecurityCallback* object);
  virtual LONG UnregisterCallbackObject(CBTSecurityCallback* object);
};

class CBTSecurityCallback final
    : public platform::com::ObjectRoot<platform::com::DualImpl<IBTSecurityCallback>,
                                       EventSource<DIID__IBTSecurityCallbackEvents>>,
      public tarnwell::CBTSecurityCallback {
 public:
  ~CBTSecurityCallback() override;

  // Releasing the reference before the target's own withdraws the registration.
  ULONG Release() override;

  HRESULT RegisterSecurity(IDispatch* lpDispatch) override;
  HRESULT UnregisterSecurity(IDispatch* lpDispatch) override;
  HRESULT BTPINCodeRequestCallback(VARIANT bd_addr, VARIANT dev_class, VARIANT bd_name, VARIANT pin_code,
                                   SHORT pin_code_len, ULONG trusted_mask_low, ULONG trusted_mask_hi,
                                   LONG result) override;
  HRESULT BTAuthorizeRequestCallback(VARIANT bd_addr, VARIANT dev_class, VARIANT bd_name, ULONG trusted_mask_low,
                                     ULONG trusted_mask_hi, LONG result) override;
  HRESULT OPP_ServerEventAuthorization(LONG sessionHandle, LONG event, LONG authorization, BSTR name) override;
  HRESULT FTP_ServerEventAuthorization(LONG sessionHandle, LONG event, LONG authorization, BSTR name) override;
  HRESULT Sync_ServerEventAuthorization(LONG sessionHandle, LONG event, LONG authorization, BSTR name) override;
  HRESULT OAPP_AuthenticateAuthentication(LONG lRefData, LONG event, LONG authentication, BSTR userid,
                                          BSTR password) override;

  // The questions, called on the stack's threads while this object is the target.
  HRESULT NotifyAuthorizeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name, UINT8 securityId,
                                 const char16_t* serviceName) override;
  HRESULT NotifyPINCodeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                               const char16_t* serviceName) override;
  HRESULT NotifyAuthenticationComplete(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                       LONG result) override;
  HRESULT NotifyFTPServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                               LONG handle, const char16_t* objectName) override;
  HRESULT NotifyOPPServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                               LONG handle, const char16_t* objectName) override;
  HRESULT NotifyOAPPAuthentication(const SecOappAuthQuestion& question) override;
  HRESULT NotifySyncConflict(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG dataType,
                             const char16_t* objectName, LONG conflictType, LONG handle) override;
  HRESULT NotifySyncDelete(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG dataType,
                           const char16_t* objectName, LONG conflictType) override;
  HRESULT NotifySync0Vcf(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG request,
                         const char16_t* nameText) override;

  // The target of the questions now (null: none), for the tests.
  static CBTSecurityCallback* Target();

 private:
  friend class CBTSecurityCallback_int;
  using Base = platform::com::ObjectRoot<platform::com::DualImpl<IBTSecurityCallback>,
                                         EventSource<DIID__IBTSecurityCallbackEvents>>;
  // A method that only passes its answer on: inside the code semaphore, S_OK when not registered.
  template <class PassOn>
  HRESULT IfRegistered(PassOn passOn) {
    MethodScope scope;
    return Guarded([&] { return m_pCallbackInt ? static_cast<HRESULT>(passOn(*m_pCallbackInt)) : S_OK; });
  }
  // The event on this object's sinks; the fan-out's answer.
  HRESULT Fire(DISPID dispid, EventArgs args);
  // Whether any client sink is advised.
  bool HasSink();
  // Makes this object the target (with a reference), or clears the target when it is this object.
  void BecomeTarget();
  void LeaveTarget();
  // Clears the target when it is `object` and only the target's reference is left, and lets that
  // reference go; the count left on the object.
  static ULONG WithdrawIfOrphaned(CBTSecurityCallback* object);

  IDispatch* m_lpRegisteredDispatch = nullptr;  // an identity token, never called
  CBTSecurityCallback_int* m_pCallbackInt = nullptr;
};

// An authorisation answer's trusted mask (low word): each service group (0x1C004, 0xC0100,
// 0x1C020000) of which a bit is set, complete.
UINT32 WithServiceGroups(UINT32 maskLow);

// BTAuthenticationComplete's result for the stack's HCI status.
LONG AuthenticationCompleteResult(LONG stackResult);

// An object name as an event's 248 bytes: its UTF-16 characters and terminator, cut to fit.
platform::com::Variant WideNameValue(const char16_t* name);

}  // namespace tarnwell::automation
