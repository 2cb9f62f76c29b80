/*
 * Passes security questions to client programs as events and carries the programs' answers back.
 * RegisterSecurity makes an object the process's single target and creates its m_pCallbackInt; the
 * Notify methods pack a question into variants and send it through Fire. An answer comes in
 * through a public method, which hands it to CBTSecurityCallback_int, and from there it goes to
 * CBtSecurity, CBtComIf or OAPP_AuthenticationReply. The target holds a reference of its own, and
 * Release withdraws it once it is the last one left.
 */
#include "tarnwell/automation/security_api.h"

#include <mutex>
#include <new>
#include <string>

#include "tarnwell/automation/gap_api.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/stack/obex/oapp_auth.h"

namespace tarnwell::automation {

namespace {

// The object that takes the questions now, with the target's reference on it.
struct SecurityTarget {
  std::mutex lock;
  CBTSecurityCallback* object = nullptr;
};

// Allocated once and never deleted, so an object released while the process is ending still finds
// a valid lock.
SecurityTarget& TheTarget() {
  static auto* target = new SecurityTarget;
  return *target;
}

// A text argument for the hub's OBEX servers, in the ANSI code page.
std::string AnsiText(const char16_t* text) {
  return text ? platform::text::Utf16ToAnsi(std::u16string_view(text)) : std::string();
}

const WCHAR* TextOrEmpty(BSTR text) { return text ? text : u""; }

// A text for an event; a null pointer travels as a null BSTR.
platform::com::Variant TextValue(const char16_t* text) {
  if (text) return platform::com::Variant(std::u16string_view(text));
  platform::com::Variant value;
  // The type is set although the pointer is null: a value left VT_EMPTY would make Fire give up
  // with E_OUTOFMEMORY.
  value.vt = VT_BSTR;
  value.bstrVal = nullptr;
  return value;
}

platform::com::Variant FlagValue(BOOLEAN flag) {
  platform::com::Variant value;
  value.vt = VT_BOOL;
  value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return value;
}

platform::com::Variant AddressValue(const BD_ADDR address) { return ByteValue(address, kBdAddrLen); }
platform::com::Variant ClassValue(const DEV_CLASS devClass) { return ByteValue(devClass, kDevClassLen); }

}  // namespace

// One bit of a group brings in the whole group: 0x4000 becomes 0x1C004 and 0x100 becomes 0xC0100.
// The three groups share no bit, so their order does not matter, and bits outside them stay as
// they were.
UINT32 WithServiceGroups(UINT32 maskLow) {
  for (UINT32 group : {0x1C004u, 0xC0100u, 0x1C020000u})
    if (maskLow & group) maskLow |= group;
  return maskLow;
}

// Several stack results share one client code, for example 8, 16 and 34 all give 0x810000F3, so
// the client cannot tell them apart. A result that is not listed, 0 included, passes unchanged.
LONG AuthenticationCompleteResult(LONG stackResult) {
  switch (stackResult) {
    case 4: return static_cast<LONG>(0x810000F4);
    case 5: return static_cast<LONG>(0x810000F1);
    case 8: case 16: case 34: return static_cast<LONG>(0x810000F3);
    case 17: case 26: case 32: case 41: return static_cast<LONG>(0x810000F5);
    case 23: return static_cast<LONG>(0x810000F6);
    case 24: return static_cast<LONG>(0x810000F2);
    default: return stackResult;
  }
}

platform::com::Variant WideNameValue(const char16_t* name) {
  // Starts as zeros, which gives the terminator, the padding after a short name and the whole
  // value for a null one. The array is kDevNameLen bytes whatever the name's length.
  BYTE bytes[kDevNameLen] = {};
  if (name) {
    // Room for the characters and a terminator: the name is cut to 123 characters.
    constexpr std::size_t kChars = kDevNameLen / 2 - 1;
    for (std::size_t i = 0; i < kChars && name[i] != 0; ++i) {
      bytes[2 * i] = static_cast<BYTE>(name[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<BYTE>(name[i] >> 8);
    }
  }
  return ByteValue(bytes, kDevNameLen);
}

// ---- The stack-side answers ---------------------------------------------------------------------

LONG CBTSecurityCallback_int::PINCodeReplyRaw(const BD_ADDR, const DEV_CLASS, const BYTE*, const BYTE*, BYTE, UINT32,
                                              UINT32, LONG) {
  return 0;
}

// The result is a yes or no here, not a status: 0 is passed on as false and every other value as
// true. What the security answer returns becomes the caller's HRESULT, whereas PINCodeReply
// reports 0 in each case.
LONG CBTSecurityCallback_int::AuthorizeReply(const BD_ADDR address, const DEV_CLASS, const BYTE*, UINT32 maskLow,
                                             UINT32 maskHigh, LONG result) {
  // The service groups here; the security answer adds the 0x1000 rule, stores and answers.
  return CBtSecurity::AuthorizationAnswer(address, WithServiceGroups(maskLow), maskHigh, result != 0);
}

LONG CBTSecurityCallback_int::PINCodeReply(const BD_ADDR address, const DEV_CLASS, const BYTE*, const BYTE* pin,
                                           BYTE pinLength, UINT32 maskLow, UINT32 maskHigh, LONG result) {
  CBtSecurity::PinAnswer(address, pin, pinLength, maskLow, maskHigh, result != 0);
  return 0;
}

LONG CBTSecurityCallback_int::OPPServerEventAuthorization(LONG handle, LONG event, LONG authorization,
                                                          const char16_t* name) {
  const std::string text = AnsiText(name);
  // One client method answers for two servers, and the event number picks between them: 199 goes
  // to the OPP server, 200 to the BIP server.
  if (event >= 200)
    CBtComIf::BIPServerAuthorize(handle, event, authorization, text.c_str());
  else
    CBtComIf::OPPServerAuthorize(handle, event, authorization, text.c_str());
  return 0;
}

LONG CBTSecurityCallback_int::FTPServerEventAuthorization(LONG handle, LONG event, LONG authorization,
                                                          const char16_t* name) {
  CBtComIf::FTPServerAuthorize(handle, event, authorization, AnsiText(name).c_str());
  return 0;
}

LONG CBTSecurityCallback_int::SyncServerEventAuthorization(LONG, LONG, LONG, const char16_t*) { return 0; }

LONG CBTSecurityCallback_int::OAPPAuthenticate(LONG reference, LONG event, LONG authentication,
                                               const char16_t* userId, const char16_t* password) {
  // The casts undo those of NotifyOAPPAuthentication: a reference of 0x80000001 reaches the client
  // as a negative LONG and comes back here as the same 32 bits.
  OAPP_AuthenticationReply(static_cast<UINT32>(reference), static_cast<UINT32>(event),
                           static_cast<UINT8>(authentication), userId, password);
  return 0;
}

LONG CBTSecurityCallback_int::RegisterCallbackObject(CBTSecurityCallback* object) {
  object->BecomeTarget();
  return 0;
}

LONG CBTSecurityCallback_int::UnregisterCallbackObject(CBTSecurityCallback* object) {
  object->LeaveTarget();
  return 0;
}

// ---- The object ---------------------------------------------------------------------------------

CBTSecurityCallback::~CBTSecurityCallback() {
  // Covers an object that goes away while still registered. The target's reference is gone by now,
  // or the count could not have reached zero.
  delete m_pCallbackInt;
  if (m_lpRegisteredDispatch) m_lpRegisteredDispatch->Release();
}

// A count of 1 may mean that only the target's reference is left. With one client and the target
// the count is 2; the client's Release leaves 1, WithdrawIfOrphaned drops the target's reference
// too, and the client sees 0.
ULONG CBTSecurityCallback::Release() {
  const ULONG left = Base::Release();
  // Nothing of the object is read here: it may be gone already (WithdrawIfOrphaned only compares
  // the address with the target's).
  return left == 1 ? WithdrawIfOrphaned(this) : left;
}

CBTSecurityCallback* CBTSecurityCallback::Target() {
  SecurityTarget& target = TheTarget();
  std::lock_guard guard(target.lock);
  return target.object;
}

void CBTSecurityCallback::BecomeTarget() {
  SecurityTarget& target = TheTarget();
  AddRef();  // the target's reference
  CBTSecurityCallback* earlier = nullptr;
  {
    std::lock_guard guard(target.lock);
    earlier = std::exchange(target.object, this);
  }
  SecSetCallbackObject(this);
  // Released after the lock is dropped, because Release can enter WithdrawIfOrphaned, which takes
  // the same lock. If this object was the target already, earlier is the same pointer and the call
  // cancels the AddRef above.
  if (earlier) earlier->Release();
}

void CBTSecurityCallback::LeaveTarget() {
  SecurityTarget& target = TheTarget();
  {
    std::lock_guard guard(target.lock);
    // A newer object has taken the place, or none is set. This one's target reference was released
    // when that happened, so a Release here would drop a reference of somebody else.
    if (target.object != this) return;
    target.object = nullptr;
  }
  SecDropCallbackObject(this);
  Release();
}

// Called when a Release left a count of 1. Returns the count for that Release to report: 1 when
// the last reference is not the target's, otherwise what is left after the steps below.
ULONG CBTSecurityCallback::WithdrawIfOrphaned(CBTSecurityCallback* object) {
  SecurityTarget& target = TheTarget();
  ULONG held = 0;
  {
    std::lock_guard guard(target.lock);
    if (target.object != object) return 1;
    // The target's reference keeps the object while the lock is held.
    held = object->AddRef();
    // Two means the target's reference and the one just taken. A higher count shows that somebody
    // took a reference after the count of 1 was seen, so the object stays the target.
    // Base::Release is used because the class's own Release could ask for the lock again.
    if (held != 2) return object->Base::Release();
    // Cleared under the lock, so that neither Target nor a second WithdrawIfOrphaned can find the
    // object while it is being given up.
    target.object = nullptr;
  }
  SecDropCallbackObject(object);
  object->Base::Release();  // the reference just taken
  return object->Base::Release();  // the target's
}

HRESULT CBTSecurityCallback::RegisterSecurity(IDispatch* lpDispatch) {
  MethodScope scope;
  return Guarded([&] {
    // One registration per object: a second call fails until UnregisterSecurity has run, and a
    // null pointer is refused.
    if (m_pCallbackInt || !lpDispatch) return E_FAIL;
    auto* callback = new (std::nothrow) CBTSecurityCallback_int;
    if (!callback) return S_OK;
    // Set before the object becomes the target. Questions can arrive from then on, and the answer
    // methods drop an answer while this pointer is null.
    m_pCallbackInt = callback;
    // Held so that a later UnregisterSecurity from another process finds the same pointer.
    lpDispatch->AddRef();
    m_lpRegisteredDispatch = lpDispatch;
    return static_cast<HRESULT>(callback->RegisterCallbackObject(this));
  });
}

HRESULT CBTSecurityCallback::UnregisterSecurity(IDispatch* lpDispatch) {
  MethodScope scope;
  return Guarded([&] {
    // Only the pointer given to RegisterSecurity ends the registration. Another pointer, or an
    // object that is not registered, changes nothing and still gets S_OK.
    if (!m_pCallbackInt || lpDispatch != m_lpRegisteredDispatch) return S_OK;
    // The order matters: the object stops being the target first, then the helper that made this
    // call is deleted. The caller's own reference keeps the object alive after the target's is
    // released.
    m_pCallbackInt->UnregisterCallbackObject(this);
    delete std::exchange(m_pCallbackInt, nullptr);
    std::exchange(m_lpRegisteredDispatch, nullptr)->Release();
    return S_OK;
  });
}

HRESULT CBTSecurityCallback::BTPINCodeRequestCallback(VARIANT bd_addr, VARIANT dev_class, VARIANT bd_name,
                                                      VARIANT pin_code, SHORT pin_code_len, ULONG trusted_mask_low,
                                                      ULONG trusted_mask_hi, LONG result) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address;
    DEV_CLASS devClass;
    BYTE name[kDevNameLen];
    BYTE given[kPinCodeLen];
    UINT givenBytes = 0;
    if (FAILED(CMyExeModule::VariantToBdAddr(bd_addr, address)) ||
        FAILED(CMyExeModule::VariantToDevClass(dev_class, devClass)) ||
        FAILED(CMyExeModule::VariantToDevName(bd_name, name)) ||
        FAILED(CMyExeModule::VariantToPinCode(pin_code, given, &givenBytes)))
      return E_INVALIDARG;
    BYTE pin[kPinCodeLen];
    LONG length = 0;
    // A PIN whose UTF-8 form does not fit is refused; the question stays open for another answer.
    if (!BuildBondPin(pin_code_len, given, givenBytes, pin, &length)) return E_INVALIDARG;
    // Without a registration there is nobody to pass the answer to; it is dropped and the caller
    // sees success.
    if (!m_pCallbackInt) return S_OK;
    return static_cast<HRESULT>(m_pCallbackInt->PINCodeReply(address, devClass, name, pin, static_cast<BYTE>(length),
                                                             trusted_mask_low, trusted_mask_hi, result));
  });
}

HRESULT CBTSecurityCallback::BTAuthorizeRequestCallback(VARIANT bd_addr, VARIANT dev_class, VARIANT bd_name,
                                                        ULONG trusted_mask_low, ULONG trusted_mask_hi, LONG result) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address;
    DEV_CLASS devClass;
    BYTE name[kDevNameLen];
    if (FAILED(CMyExeModule::VariantToBdAddr(bd_addr, address)) ||
        FAILED(CMyExeModule::VariantToDevClass(dev_class, devClass)) ||
        FAILED(CMyExeModule::VariantToDevName(bd_name, name)))
      return E_INVALIDARG;
    if (!m_pCallbackInt) return S_OK;
    return static_cast<HRESULT>(
        m_pCallbackInt->AuthorizeReply(address, devClass, name, trusted_mask_low, trusted_mask_hi, result));
  });
}

HRESULT CBTSecurityCallback::OPP_ServerEventAuthorization(LONG sessionHandle, LONG event, LONG authorization,
                                                          BSTR name) {
  return IfRegistered([&](CBTSecurityCallback_int& answers) {
    return answers.OPPServerEventAuthorization(sessionHandle, event, authorization, name);
  });
}

HRESULT CBTSecurityCallback::FTP_ServerEventAuthorization(LONG sessionHandle, LONG event, LONG authorization,
                                                          BSTR name) {
  return IfRegistered([&](CBTSecurityCallback_int& answers) {
    return answers.FTPServerEventAuthorization(sessionHandle, event, authorization, name);
  });
}

HRESULT CBTSecurityCallback::Sync_ServerEventAuthorization(LONG sessionHandle, LONG event, LONG authorization,
                                                           BSTR name) {
  return IfRegistered([&](CBTSecurityCallback_int& answers) {
    return answers.SyncServerEventAuthorization(sessionHandle, event, authorization, name);
  });
}

HRESULT CBTSecurityCallback::OAPP_AuthenticateAuthentication(LONG lRefData, LONG event, LONG authentication,
                                                             BSTR userid, BSTR password) {
  return IfRegistered([&](CBTSecurityCallback_int& answers) {
    return answers.OAPPAuthenticate(lRefData, event, authentication, TextOrEmpty(userid), TextOrEmpty(password));
  });
}

// ---- The questions ------------------------------------------------------------------------------

bool CBTSecurityCallback::HasSink() {
  platform::com::ConnectionPoint& point = events();
  // Runs over positions, not sinks, since a position can be empty. The test comes before the
  // decrement, so 3 positions give 2, 1, 0 and a count of 0 gives no round.
  for (std::size_t position = point.SinkCount(); position-- > 0;) {
    if (IUnknown* sink = point.SinkAt(position)) {
      sink->Release();
      return true;
    }
  }
  return false;
}

HRESULT CBTSecurityCallback::Fire(DISPID dispid, EventArgs args) {
  for (const VARIANT& arg : args)
    if (arg.vt == VT_EMPTY) return E_OUTOFMEMORY;  // a value that could not be made
  const platform::com::Variant answer = FireEvent(events(), dispid, args);
  switch (answer.vt) {
    // These types keep their value in the same 32 bits of the variant, so lVal reads them all. An
    // answer of another type, such as VT_EMPTY, counts as S_OK.
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return static_cast<HRESULT>(answer.lVal);
    default: return S_OK;
  }
}

HRESULT CBTSecurityCallback::NotifyAuthorizeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                                    UINT8 securityId, const char16_t* serviceName) {
  return Fire(kSecAuthorizeRequest, {AddressValue(address), ClassValue(devClass), DevNameValue(name),
                                     LongValue(securityId), TextValue(serviceName)});
}

HRESULT CBTSecurityCallback::NotifyPINCodeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                                  const char16_t* serviceName) {
  return Fire(kSecPINCodeRequest,
              {AddressValue(address), ClassValue(devClass), DevNameValue(name), TextValue(serviceName)});
}

HRESULT CBTSecurityCallback::NotifyAuthenticationComplete(const BD_ADDR address, const DEV_CLASS devClass,
                                                          const char* name, LONG result) {
  return Fire(kSecAuthenticationComplete, {AddressValue(address), ClassValue(devClass), DevNameValue(name),
                                           LongValue(AuthenticationCompleteResult(result))});
}

HRESULT CBTSecurityCallback::NotifyOPPServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass,
                                                  const char* name, LONG handle, const char16_t* objectName) {
  // A question no sink can take is not delivered: the server then refuses at once.
  if (!HasSink()) return CONNECT_E_NOCONNECTION;
  // The object name goes as a fixed-size byte array, unlike the FTP event, which sends its name as
  // a BSTR; a sink has to read the two differently.
  return Fire(kSecOPPServerEvent, {LongValue(event), AddressValue(address), ClassValue(devClass), DevNameValue(name),
                                   LongValue(handle), WideNameValue(objectName)});
}

HRESULT CBTSecurityCallback::NotifyFTPServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass,
                                                  const char* name, LONG handle, const char16_t* objectName) {
  return Fire(kSecFTPServerEvent, {LongValue(event), AddressValue(address), ClassValue(devClass), DevNameValue(name),
                                   LongValue(handle), TextValue(objectName)});
}

HRESULT CBTSecurityCallback::NotifyOAPPAuthentication(const SecOappAuthQuestion& question) {
  return Fire(kSecOAPPAuthentication,
              {LongValue(static_cast<LONG>(question.event)), AddressValue(question.bd_addr),
               ClassValue(question.dev_class), DevNameValue(question.p_dev_name), FlagValue(question.user_id_wanted),
               FlagValue(question.read_only), LongValue(static_cast<LONG>(question.reference)),
               TextValue(question.p_realm), TextValue(question.p_caller)});
}

HRESULT CBTSecurityCallback::NotifySyncConflict(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                                LONG dataType, const char16_t* objectName, LONG conflictType,
                                                LONG handle) {
  return Fire(kSecSyncConflict, {AddressValue(address), ClassValue(devClass), DevNameValue(name), LongValue(dataType),
                                 WideNameValue(objectName), LongValue(conflictType), LongValue(handle)});
}

HRESULT CBTSecurityCallback::NotifySyncDelete(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                              LONG dataType, const char16_t* objectName, LONG conflictType) {
  return Fire(kSecSyncDelete, {AddressValue(address), ClassValue(devClass), DevNameValue(name), LongValue(dataType),
                               WideNameValue(objectName), LongValue(conflictType)});
}

HRESULT CBTSecurityCallback::NotifySync0Vcf(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                            LONG request, const char16_t* nameText) {
  // The text goes as a BSTR and keeps its full length, where the other two sync events send a byte
  // array cut by WideNameValue.
  return Fire(kSecSync0Vcf, {AddressValue(address), ClassValue(devClass), DevNameValue(name), LongValue(request),
                             TextValue(nameText)});
}

}  // namespace tarnwell::automation
