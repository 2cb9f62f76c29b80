/*
 * Carries security questions from the Bluetooth device manager and the profiles to the registered
 * callback object, and carries the answers back. The device manager's entries copy its raw names
 * into bounded strings and call the Sec* requests, which either settle a question themselves or
 * pass it on. Answers return through AuthorizationAnswer and PinAnswer, which go to a waiting
 * caller or to the device manager. rfcAuthorize turns this into a blocking call by putting a
 * waiter in the pending table before it asks. The table, the awaited pairing and the waiters'
 * answers share one non-recursive lock, so code here releases it before calling out.
 */
#include "tarnwell/server/bt_security.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/inquiry_filter.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/security_callback.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/obex/sec_oapp_request.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT kMaxPin = 16;
// Full trust needs this value in both halves of the mask. It is treated as an answer for the
// moment and is not written out as a stored mask.
constexpr UINT32 kFullTrust = 0xFFFFFFFF;
constexpr UINT32 kBit12 = 1u << 12;
constexpr UINT32 kBit21 = 1u << 21;

bool SameAddress(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, sizeof(BD_ADDR)) == 0; }

// The device manager's names are 248 bytes that need not end in a NUL.
std::string NameText(const UINT8* name) {
  // A null name becomes an empty string. The length is bounded because a name that fills all 248
  // bytes has no terminator to stop at.
  if (!name) return {};
  const auto* text = reinterpret_cast<const char*>(name);
  return std::string(text, strnlen(text, sizeof(BD_NAME)));
}

void RefusePin(const BD_ADDR address) {
  // The reply takes a block of kMaxPin bytes even when the length is 0, so a zeroed one is passed
  // along with an empty mask.
  const BYTE none[kMaxPin] = {};
  BTM_PINCodeReply(address, kSecAnswerRefused, 0, none, 0, 0);
}

// A pairing after an accepted PIN: the trust the client chose, taken when the new key arrives.
struct AwaitedPairing {
  // There is one slot, so a later accepted PIN replaces the earlier one. SecLinkKeyNotification
  // empties it when a key arrives for the same address; a key for another address leaves it as it
  // is.
  bool awaited = false;
  BD_ADDR address{};
  UINT32 mask[2] = {};
};
AwaitedPairing g_awaitedPairing;  // under CBtSecurity::Guard()

// ---- The device manager's entries ------------------------------------------------------------

void AuthorizeEntry(const UINT8* address, const UINT8* devClass, const UINT8* name, const char* serviceName,
                    UINT8 securityId, UINT8) {
  // The request's result is dropped here: a settled or refused request has already been answered
  // through BTM_DeviceAuthorized, and a question passed to the user is answered later by
  // AuthorizationAnswer.
  const std::string service = serviceName ? std::string(serviceName, strnlen(serviceName, sizeof(BD_NAME))) : "";
  SecAuthorizationRequest(address, devClass, NameText(name).c_str(), service.c_str(), securityId);
}

void PinRequestEntry(const UINT8* address, const UINT8* devClass, const UINT8* name) {
  SecPinCodeRequest(address, devClass, NameText(name).c_str());
}

void AuthCompleteEntry(const UINT8* address, const UINT8* devClass, const UINT8* name, UINT32 result) {
  SecAuthenticationComplete(address, devClass, NameText(name).c_str(), result);
}

// Fills the p_entry5_callback slot of the security table with a function that does nothing.
void NullEntry(const UINT8*, const UINT8*, const UINT8*) {}

// The key parameter is left unnamed and goes no further; only its type is passed on.
void LinkKeyEntry(const UINT8* address, const UINT8* devClass, const UINT8* name, const UINT8*, UINT8 keyType) {
  SecLinkKeyNotification(address, devClass, NameText(name).c_str(), keyType);
}

UINT8 LinkKeyRequestEntry(const UINT8* address, UINT8* key) { return SecLinkKeyRequest(address, key); }

// ---- rfcAuthorize's waiter ---------------------------------------------------------------------

struct Waiter {
  // Created by rfcAuthorize and closed by the destructor, so the handle lasts until the last
  // shared owner of the waiter lets go.
  HANDLE event = nullptr;
  BYTE answer = 0;  // under CBtSecurity::Guard()
  ~Waiter() {
    if (event) CloseHandle(event);
  }
};

// Runs on the thread that delivers the answer. The answer is stored before the event is set, so
// the woken thread cannot read the old value. The context stays valid because AuthorizationAnswer
// still holds the entry, and with it a shared reference, during this call.
void WaiterAnswered(const BD_ADDR, BYTE answer, void* context) {
  auto* waiter = static_cast<Waiter*>(context);
  {
    std::lock_guard<std::mutex> guard(CBtSecurity::Guard());
    waiter->answer = answer;
  }
  SetEvent(waiter->event);
}

// The configured service of the security identifier: its name (at most 99 characters).
std::string ServiceNameOf(UINT8 securityId) {
  CBTServiceCfgIterator services;
  std::string subkey;
  // At most 32 subkeys are looked at, counting those that cannot be read or do not match. The
  // first match wins, and without one the name is empty.
  for (int i = 0; i < 32 && services.GetNext(subkey); ++i) {
    CBTServiceCfg service(subkey.c_str());
    if (service.Read() != ERROR_SUCCESS || service.m_securityId != securityId) continue;
    return service.m_name.substr(0, 99);
  }
  return {};
}

// A forwarder's question: false when no object is registered; the object's result is not looked at.
BOOL Forward(const std::function<HRESULT(CBTSecurityCallback&)>& call) {
  return SecWithCallbackObject(call) != E_NOINTERFACE;
}

BOOL OappQuestion(const SecOappAuthQuestion& question) {
  return Forward([&](CBTSecurityCallback& object) {
    return object.NotifyOAPPAuthentication(question);
  });
}

}  // namespace

// ---- CBtSecurity ---------------------------------------------------------------------------------

CBtSecurity& CBtSecurity::Instance() {
  // Allocated once and never deleted, so threads still running while the process exits do not meet
  // a destroyed table. Guard() does the same for the lock.
  static CBtSecurity* instance = new CBtSecurity;
  return *instance;
}

std::mutex& CBtSecurity::Guard() {
  static std::mutex* guard = new std::mutex;
  return *guard;
}

// Connects the three sources of questions: the device manager's table and link key callback, the
// RFCOMM authorize hook, and the OBEX authentication handler.
BOOL CBtSecurity::RegisterCallbacks() {
  tBTM_APPL_INFO table;
  table.p_authorize_callback = AuthorizeEntry;
  table.p_pin_callback = PinRequestEntry;
  table.p_link_key_req_callback = reinterpret_cast<void*>(&LinkKeyRequestEntry);
  table.p_auth_complete_callback = AuthCompleteEntry;
  table.p_entry5_callback = NullEntry;
  BTM_SecRegister(&table);
  BTM_SecRegisterLinkKeyNotificationCallback(LinkKeyEntry);
  RFCOMM_SetAuthorizeHook(rfcAuthorize);
  SecInstallOappAuthenticationHandler();
  return TRUE;
}

BOOL CBtSecurity::AddPendingAuthorization(const BD_ADDR address, AnswerCallback callback,
                                          std::shared_ptr<void> context) {
  // A null callback marks a free entry, so a request without one could not be told from an empty
  // slot.
  if (!callback) return FALSE;
  std::lock_guard<std::mutex> guard(Guard());
  // The address is not checked for duplicates: two requests from one device take two entries. With
  // four entries in use, a fifth request gets FALSE.
  for (Entry& entry : m_entries) {
    if (entry.callback) continue;
    std::memcpy(entry.address, address, sizeof entry.address);
    entry.callback = callback;
    entry.context = std::move(context);
    ++m_count;
    return TRUE;
  }
  return FALSE;
}

BOOL CBtSecurity::FindPendingAuthorization(const BD_ADDR address) {
  std::lock_guard<std::mutex> guard(Guard());
  for (const Entry& entry : m_entries)
    if (entry.callback && SameAddress(entry.address, address)) return TRUE;
  return FALSE;
}

// All three values must match. The context pointer tells apart two waiters that use the same
// callback for the same address, so one caller cannot remove the other's entry.
BOOL CBtSecurity::RemovePendingAuthorization(const BD_ADDR address, AnswerCallback callback, const void* context) {
  std::lock_guard<std::mutex> guard(Guard());
  for (Entry& entry : m_entries) {
    if (entry.callback != callback || entry.context.get() != context || !SameAddress(entry.address, address))
      continue;
    entry = Entry{};
    --m_count;
    return TRUE;
  }
  return FALSE;
}

int CBtSecurity::PendingCount() {
  std::lock_guard<std::mutex> guard(Guard());
  return m_count;
}

// Finding and clearing happen under one hold of the lock, so two answers arriving together cannot
// both get the same entry. If an address has several entries, each answer takes the first one
// left.
CBtSecurity::Entry CBtSecurity::TakePending(const BD_ADDR address) {
  std::lock_guard<std::mutex> guard(Guard());
  for (Entry& entry : m_entries) {
    if (!entry.callback || !SameAddress(entry.address, address)) continue;
    Entry taken = std::move(entry);
    // Moving the entry only copies its callback pointer, so the slot would still look taken
    // without this reset.
    entry = Entry{};
    --m_count;
    return taken;
  }
  return Entry{};
}

// Both calls in this code ignore the returned status, so there a failed write shows only in the
// trace.
LONG CBtSecurity::SaveTrustedMask(const BD_ADDR address, UINT32 maskLow, UINT32 maskHigh) {
  CBTDevPerUserCfg perUser(BtDeviceKeyName(address).c_str());
  const LONG status = perUser.SetTrustedMask(maskLow, maskHigh);
  if (status != ERROR_SUCCESS)
    TracePrintf(TRACE_TYPE_GENERIC, "CBtSecurity::SaveTrustedMask failed:%d", static_cast<int>(status));
  return status;
}

LONG CBtSecurity::AuthorizationAnswer(const BD_ADDR address, UINT32 maskLow, UINT32 maskHigh, BOOL authorised) {
  // Bit 12 brings bit 21 with it: a low mask of 0x1000 becomes 0x201000, both in what is stored
  // and in what the device manager receives.
  if (maskLow & kBit12) maskLow |= kBit21;
  // A refusal leaves the stored mask alone, and so does full trust. With 0xFFFFFFFF in only one
  // half, the mask is still saved.
  if (authorised && !(maskLow == kFullTrust && maskHigh == kFullTrust)) SaveTrustedMask(address, maskLow, maskHigh);
  Entry waiting = Instance().TakePending(address);
  if (waiting.callback) {
    // The lock is already released here, which matters because WaiterAnswered takes it again and
    // would otherwise deadlock. The waiter's convention is also the reverse of the device
    // manager's: 1 means authorised here, while the codes below use 0 for accepted and 11 for
    // refused.
    waiting.callback(address, authorised ? 1 : 0, waiting.context.get());
    return 0;
  }
  const UINT8 code = authorised ? kSecAnswerAccepted : kSecAnswerRefused;
  CBtComIf::UpdateAuthorizationWindow(address, code);
  BTM_DeviceAuthorized(address, code, maskLow, maskHigh);
  return 0;
}

BOOL CBtSecurity::PinAnswer(const BD_ADDR address, const BYTE* pin, UINT pinLength, UINT32 maskLow, UINT32 maskHigh,
                            BOOL accepted) {
  // A length of 16 passes and 17 does not. A null pin is allowed only with length 0.
  if (pinLength > kMaxPin || (pinLength && !pin)) return FALSE;
  if (accepted) {
    std::lock_guard<std::mutex> guard(Guard());
    // Recorded before the reply goes out, so that the link key the reply leads to finds it. The
    // mask is kept as the client gave it; only the reply carries the widened one.
    g_awaitedPairing.awaited = true;
    std::memcpy(g_awaitedPairing.address, address, sizeof(BD_ADDR));
    g_awaitedPairing.mask[0] = maskLow;
    g_awaitedPairing.mask[1] = maskHigh;
  }
  // The PIN is padded with zeros to the full block: a PIN of 4 bytes is followed by 12 zero bytes,
  // and the length sent stays 4.
  BYTE block[kMaxPin] = {};
  if (pinLength) std::memcpy(block, pin, pinLength);
  return BTM_PINCodeReply(address, accepted ? kSecAnswerAccepted : kSecAnswerRefused, static_cast<UINT8>(pinLength),
                          block, BtWidenTrustMask(maskLow), maskHigh);
}

void CBtSecurity::ResetForTesting() {
  CBtSecurity& security = Instance();
  std::lock_guard<std::mutex> guard(Guard());
  // Entries are dropped without calling their callbacks, so an rfcAuthorize call still waiting
  // gets no answer and runs into its time-out.
  for (Entry& entry : security.m_entries) entry = Entry{};
  security.m_count = 0;
  g_awaitedPairing = AwaitedPairing{};
  CBtComIf& hub = CBtComIf::Hub();
  hub.m_AuthWindowEnd = 0;
  std::memset(hub.m_AuthWindowAddress, 0, sizeof hub.m_AuthWindowAddress);
}

// ---- The requests ---------------------------------------------------------------------------------

UINT8 SecRemapSecurityId(UINT8 securityId) {
  // Changes only the identifier shown to the user: 19 is shown as 8 and 27 as 17, while 20 stays
  // 20. The window check in SecAuthorizationRequest uses the identifier before this mapping.
  switch (securityId) {
    case 14:
    case 15:
    case 16:
      return 2;
    case 18:
    case 19:
      return 8;
    case 21:
      return 12;
    case 26:
    case 27:
    case 28:
      return 17;
    default:
      return securityId;
  }
}

UINT8 SecAuthorizationRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                              const char* serviceName, UINT8 securityId) {
  // Only these identifiers can be admitted by the authorisation window. When the window does not
  // admit the address, they go on to the user like the others.
  switch (securityId) {
    case 8:
    case 12:
    case 18:
    case 19:
    case 20:
    case 21:
      if (CBtComIf::CheckAuthorizationWindow(address)) {
        BTM_DeviceAuthorized(address, kSecAnswerAccepted, 0, 0);
        return kSecSettledAtOnce;
      }
      break;
    default:
      break;
  }
  const UINT8 shown = SecRemapSecurityId(securityId);
  HRESULT hr = E_FAIL;
  // The text conversion and the call to the object can both throw. Catching here turns that into a
  // failed delivery, so the device manager still gets its refusal and no exception reaches its
  // callback.
  try {
    const std::u16string service = platform::text::Utf8ToUtf16(serviceName ? serviceName : "");
    hr = SecWithCallbackObject([&](CBTSecurityCallback& object) {
      return object.NotifyAuthorizeRequest(address, devClass, name ? name : "", shown, service.c_str());
    });
  } catch (...) {
    hr = E_FAIL;
  }
  // No reply goes to the device manager yet; it follows from AuthorizationAnswer once the client
  // decides.
  if (SUCCEEDED(hr)) return kSecPassedToUser;
  TracePrintf(TRACE_TYPE_GENERIC, "Failed to send Authorization Request:0x%x", static_cast<unsigned>(hr));
  BTM_DeviceAuthorized(address, kSecAnswerRefused, 0, 0);
  return kSecRefused;
}

UINT8 SecPinCodeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name) {
  // The old pairing stays until a new one completes: a request alone may come from anyone.
  if (HANDLE wizard = OpenEventA(SYNCHRONIZE, FALSE, "WizardHandlesPairingResult")) {
    // Only the existence of the named event counts. It is not waited on, so the handle can be
    // closed at once.
    CloseHandle(wizard);
    TracePrintf(TRACE_TYPE_GENERIC, "Wizard is in charge Failing PINCodeRequest");
    RefusePin(address);
    return kSecRefused;
  }
  const HRESULT hr = SecWithCallbackObject([&](CBTSecurityCallback& object) {
    return object.NotifyPINCodeRequest(address, devClass, name ? name : "", nullptr);
  });
  if (SUCCEEDED(hr)) return kSecPassedToUser;
  TracePrintf(TRACE_TYPE_GENERIC, "Failed to send PINCodeRequest:0x%x", static_cast<unsigned>(hr));
  RefusePin(address);
  return kSecRefused;
}

UINT8 SecLinkKeyRequest(const BD_ADDR address, LINK_KEY key) {
  BD_ADDR local{};
  BTM_ReadLocalBdAddr(local);
  // The stored key is looked up by the pair of remote and local adapter address, and is written
  // straight into the caller's buffer.
  return BtGetLinkKey(address, local, key) ? 0 : 7;
}

BOOL SecAuthenticationComplete(const BD_ADDR address, const DEV_CLASS devClass, const char* name, UINT32 result) {
  // Result 14 is not reported to the callback object; other values, success included, are passed
  // on unchanged.
  if (result != 14) {
    const HRESULT hr = SecWithCallbackObject([&](CBTSecurityCallback& object) {
      return object.NotifyAuthenticationComplete(address, devClass, name ? name : "", static_cast<LONG>(result));
    });
    if (FAILED(hr))
      TracePrintf(TRACE_TYPE_GENERIC, "Failed to send AuthenticationComplete:0x%x", static_cast<unsigned>(hr));
  }
  // A failed authentication leaves the pairing: the peer may be anyone claiming the address.
  return FALSE;
}

BOOL SecLinkKeyNotification(const BD_ADDR address, const DEV_CLASS devClass, const char* name, UINT8) {
  // Works on a copy because the caller's class is const. A null class leaves zeros, and the top
  // bit of the first byte is cleared, so 0x9F becomes 0x1F.
  DEV_CLASS shownClass = {};
  if (devClass) std::memcpy(shownClass, devClass, sizeof shownClass);
  shownClass[0] &= 0x7F;

  // A new pairing after an accepted PIN completed: the device's old trust and the records made
  // for the old pairing give way to what the user chose now.
  AwaitedPairing completed;
  {
    std::lock_guard<std::mutex> guard(CBtSecurity::Guard());
    if (g_awaitedPairing.awaited && SameAddress(g_awaitedPairing.address, address)) {
      // Copied out and cleared under the lock, so one accepted PIN sets the trust once and the
      // registry work below runs without the lock.
      completed = g_awaitedPairing;
      g_awaitedPairing = AwaitedPairing{};
    }
  }
  if (completed.awaited) {
    CBtComIf::ForgetPairingRecords(address);
    // Full trust is stored as 0 and 0. A later rfcAuthorize then finds no service bit set and asks
    // again, instead of admitting the device to every service.
    const bool full = completed.mask[0] == kFullTrust && completed.mask[1] == kFullTrust;
    CBtSecurity::SaveTrustedMask(address, full ? 0 : completed.mask[0], full ? 0 : completed.mask[1]);
  }

  std::string shownName = name ? name : "";
  if (shownName.empty()) {
    CBTGeneralCfg general;
    general.Read();
    shownName = general.m_unnamedDeviceName;
  }
  // Held to the end of the function, because the record pointer is used for the changes, the
  // filter and the report.
  CStackLock lock("SecLinkKeyNotification");
  CBtRemDevInfo* rec = CBtRemDevInfo::Find(address);
  // The class from this notification is used only for a new record; a record already present keeps
  // its own, and the filter below looks at that one.
  if (!rec) rec = new (std::nothrow) CBtRemDevInfo(address, shownClass, TRUE, FALSE, FALSE, FALSE);
  if (!rec) return FALSE;
  rec->m_isPaired = TRUE;
  rec->m_isRemembered = FALSE;
  rec->SetName(shownName.c_str());
  CBtComIf& hub = CBtComIf::Hub();
  // Through the hub's device callback, as every report of a device's record goes.
  if (hub.m_pfnGapDeviceFound && CRemDevNotification::PassesFilter(address, rec->m_class, rec->m_name.c_str()))
    BtRdiReportDevice(*rec, GapDeviceCallback, hub.m_pGapObject);
  return FALSE;
}

// ---- rfcAuthorize ----------------------------------------------------------------------------------

BOOL rfcAuthorize(const BD_ADDR address, UINT8 securityId, DWORD timeoutMs) {
  auto waiter = std::make_shared<Waiter>();
  // Manual reset and initially unset: an answer that comes before the wait begins leaves the event
  // set, so the wait returns at once.
  waiter->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!waiter->event) return 0;
  const std::string serviceName = ServiceNameOf(securityId);

  DEV_CLASS devClass = {};
  std::string name;
  const std::string keyName = BtDeviceKeyName(address);
  CBTDevCfg device(keyName.c_str());
  if (device.Read() == ERROR_SUCCESS) {
    CBTDevPerUserCfg perUser(keyName.c_str());
    perUser.GetTrustedMask();
    const std::uint64_t mask = (static_cast<std::uint64_t>(perUser.m_trustedMaskHigh) << 32) | perUser.m_trustedMaskLow;
    // The two halves form one 64-bit mask, so identifier 35 tests bit 3 of the high half. The
    // check against 64 comes first because a shift by 64 or more is undefined. A set bit admits
    // the device without a question.
    if (securityId < 64 && (mask >> securityId) & 1) return 1;
    std::memcpy(devClass, device.m_class, sizeof devClass);
    name = device.m_name;
  }
  // Without a stored name, the device's record in memory supplies both name and class. The
  // Microsoft stack is asked only when there is no record at all, not when the record's name is
  // empty. The stack lock ends before that lookup and before the long wait below.
  if (name.empty()) {
    bool known = false;
    {
      CStackLock lock("rfcAuthorize");
      if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(address)) {
        std::memcpy(devClass, rec->m_class, sizeof devClass);
        name = rec->m_name;
        known = true;
      }
    }
    if (!known && BTM_IsMsDevice()) {
      char text[sizeof(BD_NAME)] = {};
      if (MsLookupDeviceNameAndClass(address, devClass, text)) name = text;
    }
  }

  CBtSecurity& security = CBtSecurity::Instance();
  // Without an entry the answer could not reach this call: refuse rather than ask in vain.
  if (!security.AddPendingAuthorization(address, WaiterAnswered, waiter)) return 0;
  // The entry is already in the table, so an answer given while this call is still running finds
  // its waiter.
  const UINT8 result = SecAuthorizationRequest(address, devClass, name.c_str(), serviceName.c_str(), securityId);
  if (result != kSecPassedToUser) {
    // No answer will come for a request that was settled or refused, so the entry is taken back.
    // The result codes are not booleans: 0 means admitted and 3 refused.
    security.RemovePendingAuthorization(address, WaiterAnswered, waiter.get());
    return result == kSecSettledAtOnce ? 1 : 0;
  }
  const DWORD waited = WaitForSingleObject(waiter->event, timeoutMs);
  // After an answer the entry is already gone and this does nothing. After a time-out it frees the
  // slot, and a later answer for the address goes to the device manager instead. An answer that
  // took the entry just before still writes to a live waiter through its shared reference, but the
  // call returns 0.
  security.RemovePendingAuthorization(address, WaiterAnswered, waiter.get());
  if (waited != WAIT_OBJECT_0) return 0;
  std::lock_guard<std::mutex> guard(CBtSecurity::Guard());
  return waiter->answer ? 1 : 0;
}

// ---- Forwarders ---------------------------------------------------------------------------------------

BOOL SecFtpServerAuthorizationRequest(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                      LONG handle, const char16_t* objectName) {
  return Forward([&](CBTSecurityCallback& object) {
    return object.NotifyFTPServerEvent(event, address, devClass, name, handle, objectName);
  });
}

BOOL SecFtpServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG handle,
                       const char16_t* objectName) {
  // Events take the same route as authorisation requests; the event number tells the object which
  // one it has.
  return SecFtpServerAuthorizationRequest(event, address, devClass, name, handle, objectName);
}

// Stricter than the other forwarders: if the object returns E_FAIL, this gives FALSE, where the
// file transfer forwarder gives TRUE.
BOOL SecOppServerAuthorizationRequest(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                      LONG handle, const char16_t* objectName) {
  // The object push server waits for an answer only when the question reached a client.
  return SUCCEEDED(SecWithCallbackObject([&](CBTSecurityCallback& object) {
    return object.NotifyOPPServerEvent(event, address, devClass, name, handle, objectName);
  }));
}

BOOL SecOppServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG handle,
                       const char16_t* objectName) {
  return SecOppServerAuthorizationRequest(event, address, devClass, name, handle, objectName);
}

BOOL SecSyncConflictRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG dataType,
                            const char16_t* objectName, LONG conflictType, LONG handle) {
  // TRUE says only that an object was registered, not how the conflict was decided. The delete and
  // Sync0Vcf requests below work the same way.
  return Forward([&](CBTSecurityCallback& object) {
    return object.NotifySyncConflict(address, devClass, name, dataType, objectName, conflictType, handle);
  });
}

BOOL SecSyncDeleteRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG dataType,
                          const char16_t* objectName, LONG conflictType) {
  return Forward([&](CBTSecurityCallback& object) {
    return object.NotifySyncDelete(address, devClass, name, dataType, objectName, conflictType);
  });
}

BOOL SecSync0VcfRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG request,
                        const char16_t* nameText) {
  return Forward([&](CBTSecurityCallback& object) {
    return object.NotifySync0Vcf(address, devClass, name, request, nameText);
  });
}

void SecInstallOappAuthenticationHandler() { SecOappSetAuthenticationHandler(OappQuestion); }

}  // namespace tarnwell
