// The device manager's channel from the stack driver: registration as a device-manager
// application, the read mask, the reader thread that turns each event record into a call of the
// callback registered for it, and the driver's protocol-trace channel. In Windows-stack mode
// nothing is registered with the driver; the callback slots are fed by the Windows-stack adapter.
#pragma once

#include <atomic>

#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// The inquiry database record handed to the inquiry-database callback.
inline constexpr int BTM_INQ_DB_RECORD_SIZE = 265;
inline constexpr int BTM_INQ_DB_NAME = 16;
inline constexpr int BTM_INQ_DB_NAME_LEN = 14;
inline constexpr int BTM_INQ_DB_NAME_STATE = 264;
inline constexpr int BTM_INQ_RESULT_SIZE = 14;

struct tBTM_INQUIRY_CMPL {
  UINT32 status = 0;
  UINT8 num_resp = 0;
};

using tBTM_DEV_STATUS_CB = void (*)();
using tBTM_ACL_DB_CB = void (*)(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name,
                                const UINT8* features, UINT8 state);
using tBTM_INQ_DB_CB = void (*)(const UINT8* record, UINT8 argument);
using tBTM_INQ_CMPL_CB = void (*)(const tBTM_INQUIRY_CMPL* complete);
using tBTM_INQ_RESULTS_CB = void (*)(const UINT8* result);
using tBTM_LINK_KEY_CB = void (*)(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name,
                                  const UINT8* link_key, UINT8 key_type);
using tBTM_RDI_CB = void (*)(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name);
using tBTM_ESCO_CB = void (*)(UINT8 event, const UINT8* data);

// The security table: 11 entries registered together.
using tBTM_AUTHORIZE_CB = void (*)(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name,
                                   const char* service_name, UINT8 service_id, UINT8 is_originator);
using tBTM_PIN_CB = void (*)(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name);
using tBTM_AUTH_COMPLETE_CB = void (*)(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name,
                                       UINT32 result);
using tBTM_SEC_VALUE32_CB = void (*)(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name,
                                     UINT32 value);
using tBTM_SEC_VALUE8_CB = void (*)(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name,
                                    UINT8 value);
struct tBTM_APPL_INFO {
  tBTM_AUTHORIZE_CB p_authorize_callback = nullptr;   // 0: event 8
  tBTM_PIN_CB p_pin_callback = nullptr;               // 1: event 9
  void* p_entry2 = nullptr;                           // 2: stored, no event
  void* p_link_key_req_callback = nullptr;            // 3: stored, no event
  tBTM_AUTH_COMPLETE_CB p_auth_complete_callback = nullptr;  // 4: event 11
  tBTM_PIN_CB p_entry5_callback = nullptr;            // 5: event 12
  void* p_entry6 = nullptr;
  void* p_entry7 = nullptr;
  tBTM_SEC_VALUE32_CB p_entry8_callback = nullptr;    // 8: event 32
  tBTM_SEC_VALUE32_CB p_entry9_callback = nullptr;    // 9: event 33
  tBTM_SEC_VALUE8_CB p_entry10_callback = nullptr;    // 10: event 34
};

// Gives the radio-mode detection the own radio's state (BTM_IsMvltDeviceUp) and the Windows-stack
// inquiry its sinks (the inquiry-database and inquiry-complete callbacks). Done when the process
// starts; again after a test resets the adapter.
void BTM_InstallMsAdapterHooks();

// Registration.
BOOL BTM_IfRegister(UINT8 start);
void BTM_IfDeregister();
BOOL BTM_SetReadMask();
// The mask as the driver gets it.
UINT32 BTM_GetReadMask();
// Sets or clears read-mask bits of a registration (the mask is sent by BTM_SetReadMask).
void btm_if_set_mask_bits(UINT32 bits, bool on);
// The registered application id (-1 while none).
INT32 BTM_GetApplicationId();

// Callback registration.
tBTM_DEV_STATUS_CB BTM_RegisterDevStatusCallback(tBTM_DEV_STATUS_CB cb);
UINT8 BTM_RegisterAclDbCallback(tBTM_ACL_DB_CB cb);
UINT8 BTM_RegisterInqDbCallback(tBTM_INQ_DB_CB cb);
BOOL BTM_SecRegister(const tBTM_APPL_INFO* table);
BOOL BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CB cb);
BOOL BTM_RegisterRemoteDevInfoCallback(tBTM_RDI_CB cb);
// eSCO events of one SCO index (0..2): codes 29 and, for link loss, 2; the driver is told
// (a null callback deregisters). The driver's status, 6 when the call fails.
UINT8 BTM_EScoRegEvents(UINT16 sco_index, tBTM_ESCO_CB cb);

// The inquiry callbacks of a started inquiry (set by BTM_StartInquiry).
void btm_if_set_inquiry_callbacks(tBTM_INQ_RESULTS_CB results, tBTM_INQ_CMPL_CB complete);
bool btm_if_inquiry_complete_registered();
// Hands a completed inquiry to the stored complete callback (one-shot).
void btm_if_inquiry_complete(const tBTM_INQUIRY_CMPL& complete);

// Feeders of the database callbacks without the driver.
UINT8 BTM_NotifyAclDb(UINT8 state, const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name);
UINT8 BTM_NotifyInqDb(UINT8 argument, const UINT8* bd_addr, const UINT8* dev_class, const char* name);

// The device manager's own trace level (5 at start).
UINT8 BTM_GetIfTraceLevel();
void BTM_SetIfTraceLevel(UINT8 level);

// Protocol-trace channel.
using tTRACE_RECORD_CB = void (*)(BYTE* record);
void TRACE_StartThread(tTRACE_RECORD_CB cb);
void TRACE_Disable();
void app_trace_if_set_protocol_flag(UINT32 flags);

// Waits until the reader threads have ended (stack stop), at most timeout ms; true when they have.
bool BTM_WaitReadersEnd(DWORD timeout);

namespace btm::testing {
// Back to the state of a new process: every slot empty, mask 0, id -1.
void Reset();
}  // namespace btm::testing

}  // namespace tarnwell
