#include "tarnwell/server/bt_security.h"

#include <cstring>

#include "platform/kernel/handles.h"
#include "tarnwell/config/device_cfg.h"
#include "platform/kernel/sync_objects.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT8 kPinAccepted = 0;
constexpr UINT8 kPinRefused = 11;
constexpr UINT kMaxPin = 16;

void RefusePin(const BD_ADDR address) {
  const BYTE none[kMaxPin] = {};
  BTM_PINCodeReply(address, kPinRefused, 0, none, 0, 0);
}

void PinRequestEntry(const UINT8* address, const UINT8* devClass, const UINT8* name) {
  char text[sizeof(BD_NAME) + 1] = {};
  std::memcpy(text, name, sizeof(BD_NAME));
  SecPinCodeRequest(address, devClass, text);
}

}  // namespace

BOOL CBtSecurity::RegisterCallbacks() {
  tBTM_APPL_INFO table;
  table.p_pin_callback = PinRequestEntry;
  return BTM_SecRegister(&table);
}

BOOL CBtSecurity::PinAnswer(const BD_ADDR address, const BYTE* pin, UINT pinLength, UINT32 maskLow, UINT32 maskHigh,
                            BOOL accepted) {
  if (pinLength > kMaxPin || (pinLength && !pin)) return FALSE;
  maskLow = BtWidenTrustMask(maskLow);
  BYTE block[kMaxPin] = {};
  if (pinLength) std::memcpy(block, pin, pinLength);
  return BTM_PINCodeReply(address, accepted ? kPinAccepted : kPinRefused, static_cast<UINT8>(pinLength), block, maskLow,
                          maskHigh);
}

void CBtSecurity::SaveTrustedMask(const BD_ADDR address, UINT32 maskLow, UINT32 maskHigh) {
  CBTDevPerUserCfg perUser(BtDeviceKeyName(address).c_str());
  perUser.SetTrustedMask(maskLow, maskHigh);
}

UINT8 SecPinCodeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name) {
  // An outside pairing wizard that owns the pairing says so with this event.
  if (HANDLE wizard = OpenEventA(SYNCHRONIZE, FALSE, "WizardHandlesPairingResult")) {
    CloseHandle(wizard);
    TracePrintf(TRACE_TYPE_GENERIC, "Wizard is in charge Failing PINCodeRequest");
    RefusePin(address);
    return kSecRefused;
  }
  HRESULT hr = E_NOINTERFACE;
  CBtComIf::WithClient([&](IHubClient& client) { hr = client.NotifyPINCodeRequest(address, devClass, name); });
  if (SUCCEEDED(hr)) return kSecPassedToUser;
  TracePrintf(TRACE_TYPE_GENERIC, "Failed to send PINCodeRequest:0x%x", static_cast<unsigned>(hr));
  RefusePin(address);
  return kSecRefused;
}

}  // namespace tarnwell
