// Security and authorisation: whether a remote device may use a local service, and the pairing
// dialogue (PIN requests, authentication results, new link keys) carried to the user through the
// registered security callback object (security_callback.h).
//
// CBtSecurity holds the table of authorisation requests that wait for the user on behalf of a
// caller other than the device manager (rfcAuthorize of the Windows-stack listener, the headset
// service) and writes the per-user trusted-service masks. One lock of its own guards the table,
// the hub's authorisation window and the waiters; it is never held while calling out.
#pragma once

#include <memory>
#include <mutex>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// Results of the device manager's security requests.
inline constexpr UINT8 kSecSettledAtOnce = 0;  // authorised without a question
inline constexpr UINT8 kSecPassedToUser = 1;
inline constexpr UINT8 kSecRefused = 3;

// The device manager's answer codes.
inline constexpr UINT8 kSecAnswerAccepted = 0;
inline constexpr UINT8 kSecAnswerRefused = 11;

// Length of the authorisation window.
inline constexpr DWORD kAuthorizationWindowMs = 60000;

class CBtSecurity {
 public:
  // The answer of a waiting request: (address, non-zero = authorised, the waiter's context).
  using AnswerCallback = void (*)(const BD_ADDR address, BYTE answer, void* context);
  static constexpr int kPendingEntries = 4;

  // The process's one instance.
  static CBtSecurity& Instance();
  // The lock of the table, the window and the waiters.
  static std::mutex& Guard();

  // Registers the security table and the new-link-key callback with the device manager; true.
  static BOOL RegisterCallbacks();

  // Stores a waiting request in the first free entry: 1, or 0 when the table is full. The context
  // lives at least as long as the entry.
  BOOL AddPendingAuthorization(const BD_ADDR address, AnswerCallback callback, std::shared_ptr<void> context);
  // Whether a live entry waits for the address.
  BOOL FindPendingAuthorization(const BD_ADDR address);
  // Frees the entry of this callback and context: 1, or 0 when it is gone already.
  BOOL RemovePendingAuthorization(const BD_ADDR address, AnswerCallback callback, const void* context);
  int PendingCount();

  // Writes the mask as the address's per-user TrustedMaskUser, creating the key when needed; the
  // registry status (ERROR_ENCRYPTION_FAILED when it could not be sealed).
  static LONG SaveTrustedMask(const BD_ADDR address, UINT32 maskLow, UINT32 maskHigh);

  // The client's authorisation answer. A waiting request of the address gets it and nothing else
  // happens; otherwise the window is updated and the device manager answered. 0.
  static LONG AuthorizationAnswer(const BD_ADDR address, UINT32 maskLow, UINT32 maskHigh, BOOL authorised);
  // The client's PIN answer: the mask widened by its service groups and the device manager
  // answered (0 accepted, 11 refused). An accepted PIN's mask becomes the device's trust when the
  // new pairing completes (its link key arrives). pinLength is at most 16; anything longer is
  // refused with FALSE and nothing is sent.
  static BOOL PinAnswer(const BD_ADDR address, const BYTE* pin, UINT pinLength, UINT32 maskLow, UINT32 maskHigh,
                        BOOL accepted);

  // Back to a new process's state: no entries, window closed, no pairing awaited.
  static void ResetForTesting();

 private:
  struct Entry {
    BD_ADDR address{};
    AnswerCallback callback = nullptr;
    std::shared_ptr<void> context;
  };
  // Takes the live entry of the address out of the table (callback null when none).
  Entry TakePending(const BD_ADDR address);

  int m_count = 0;
  Entry m_entries[kPendingEntries];
};

// The security table's requests (also called by rfcAuthorize and the headset service).
// kSecPassedToUser, kSecRefused, or kSecSettledAtOnce when the connected-device rule or the
// window admitted the device.
UINT8 SecAuthorizationRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                              const char* serviceName, UINT8 securityId);
UINT8 SecPinCodeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name);
// 0 with the key, 7 when none.
UINT8 SecLinkKeyRequest(const BD_ADDR address, LINK_KEY key);
BOOL SecAuthenticationComplete(const BD_ADDR address, const DEV_CLASS devClass, const char* name, UINT32 result);
// A new link key of the device: its record is made or marked paired and reported to the GAP
// client. The key itself is neither kept nor traced here.
BOOL SecLinkKeyNotification(const BD_ADDR address, const DEV_CLASS devClass, const char* name, UINT8 keyType);

// The identifier the user sees for a service's security identifier.
UINT8 SecRemapSecurityId(UINT8 securityId);

// The Windows-stack listener's check of an incoming connection: 1 authorised, 0 refused (also
// when the time-out passes). Blocks the calling thread until the answer.
BOOL rfcAuthorize(const BD_ADDR address, UINT8 securityId, DWORD timeoutMs);

// Forwarders of the profiles' own questions to the registered object; false when none is
// registered, else true (the result is not looked at).
BOOL SecFtpServerAuthorizationRequest(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                      LONG handle, const char16_t* objectName);
BOOL SecFtpServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG handle,
                       const char16_t* objectName);
// The object push server's question: false also when the object could not deliver it (no client
// sink).
BOOL SecOppServerAuthorizationRequest(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                                      LONG handle, const char16_t* objectName);
BOOL SecOppServerEvent(LONG event, const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG handle,
                       const char16_t* objectName);
BOOL SecSyncConflictRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG dataType,
                            const char16_t* objectName, LONG conflictType, LONG handle);
BOOL SecSyncDeleteRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG dataType,
                          const char16_t* objectName, LONG conflictType);
BOOL SecSync0VcfRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name, LONG request,
                        const char16_t* nameText);
// The OBEX engine's authentication questions go to the registered object (installed at start).
void SecInstallOappAuthenticationHandler();

}  // namespace tarnwell
