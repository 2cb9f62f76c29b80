// The device manager's commands for the local device, security and inquiry: each builds the
// driver's request block, sends it on the shared driver handle and turns the answer into a small
// result. Device-manager statuses: 0 done, 1 started, 2 busy, 5 bad argument, 6 failure,
// 9 driver call failed, 12 no radio.
#pragma once

#include "tarnwell/stack/btm_channel.h"

namespace tarnwell {

inline constexpr UINT8 BTM_SUCCESS = 0;
inline constexpr UINT8 BTM_CMD_STARTED = 1;
inline constexpr UINT8 BTM_BUSY = 2;
inline constexpr UINT8 BTM_ILLEGAL_VALUE = 5;
inline constexpr UINT8 BTM_NO_RESOURCES = 6;
inline constexpr UINT8 BTM_DRIVER_FAILED = 9;
inline constexpr UINT8 BTM_NO_RADIO = 12;
inline constexpr int BTM_SEC_MAX_RECORDS = 64;

// Inquiry parameters as the callers pass them (10 bytes).
struct tBTM_INQ_PARMS {
  UINT8 mode = 0;
  UINT8 duration = 0;  // 1.28-second units
  UINT8 max_resp = 0;
  UINT8 filter_cond_type = 0;
  UINT8 filter_cond[6] = {};
};

struct tBTM_SEC_RECORD {
  UINT32 mx_proto_id = 0;
  UINT32 orig_mx_chan_id = 0;
  UINT32 term_mx_chan_id = 0;
  UINT16 psm = 0;
  UINT16 security_flags = 0;
  UINT8 service_id = 0;
  char orig_service_name[101] = {};
  char term_service_name[101] = {};
};

// Local device.
BOOL BTM_IsMvltDeviceUp();
BOOL BTM_IsDeviceUp();
BOOL BTM_IsKernelDriverPresent();
BOOL BTM_ReadLocalBdAddr(UINT8* bd_addr);
const UINT8* BTM_ReadDeviceClass();
UINT8 BTM_SetDeviceClass(const UINT8* dev_class);
UINT8 BTM_SetLocalDeviceName(const char* name);

// Security.
void BTM_SetSecurityMode(UINT8 mode);
// A PIN over 16 bytes is refused (false) before anything is sent.
BOOL BTM_SetPinType(UINT8 pin_type, const UINT8* pin, UINT8 pin_len);
BOOL BTM_SetSecurityLevel(UINT8 is_originator, const char* service_name, UINT8 service_id, UINT16 level, UINT16 psm,
                          UINT32 mx_proto_id, UINT32 mx_chan_id);
const tBTM_SEC_RECORD* btm_sec_find_record(UINT8 is_originator, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
BOOL BTM_ReadScnSecurity(UINT32 scn, UINT16* flags, UINT8* service_id);
// A freed server channel forgets the requirement registered for it, so the next service given the
// same number starts from its own registration, never from the last holder's.
void btm_ForgetScnSecurity(UINT32 scn);
// A security identifier that no record uses, the highest first (configured services number theirs
// from the bottom); 0 when all are taken.
UINT8 BTM_FindFreeSecurityId();
UINT8 BTM_GetLastSecurityLevel();
// The PIN length must not exceed 16: longer ones are refused (false) and nothing is sent.
BOOL BTM_PINCodeReply(const UINT8* bd_addr, UINT8 result, UINT8 pin_len, const UINT8* pin, UINT32 trusted_mask0,
                      UINT32 trusted_mask1);
BOOL BTM_DeviceAuthorized(const UINT8* bd_addr, UINT8 result, UINT32 trusted_mask0, UINT32 trusted_mask1);
UINT8 BTM_SecBond(const UINT8* bd_addr, UINT8 pin_len, const UINT8* pin, const UINT32* trusted_mask);
BOOL btm_is_remname_active();
UINT8 BTM_UnpairDevice(const UINT8* bd_addr);
// A known device with its trusted mask (two 32-bit words) and link key (null: none); opens the
// driver for the call when no handle is open. 1 on success, 0 otherwise.
UINT8 BTM_AddDevice(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name, const UINT8* features,
                    const UINT32* trusted_mask, const UINT8* link_key);

// Local device: versions, power, trace level, scanning and filters.
struct tBTM_VERSION_INFO {
  UINT8 hci_version = 0;
  UINT16 hci_revision = 0;
  UINT8 lmp_version = 0;
  UINT16 manufacturer = 0;
  UINT16 lmp_subversion = 0;
};
inline constexpr UINT8 BTM_VERSION_READ_FAILED = 10;
UINT8 BTM_ReadLocalVersion(tBTM_VERSION_INFO* version);
UINT8 BTM_ReadRemoteVersion(const UINT8* bd_addr, UINT8* lmp_version, UINT16* manufacturer, UINT16* lmp_subversion);
void btm_if_power_state_change(UINT8 state);
UINT8 BTM_SetTraceLevel(UINT8 level);
UINT8 BTM_SetDiscoverability(UINT16 inquiry_scan_mode, UINT16 inquiry_scan_type, UINT16 inquiry_scan_window,
                             UINT16 inquiry_scan_interval, UINT16 connectable, UINT16 page_scan_type,
                             UINT16 page_scan_window, UINT16 page_scan_interval);
void BTM_SetInqFilters(const UINT8* block, UINT32 size);
void BTM_SetDeviceFilters(const UINT8* block, UINT32 size);

// Inquiry.
UINT8 BTM_StartInquiry(const tBTM_INQ_PARMS* parms, tBTM_INQ_RESULTS_CB results, tBTM_INQ_CMPL_CB complete);
UINT8 BTM_CancelInquiry();

namespace btm::testing {
// The security table and the local-device cache back to zero, the driver-presence answer
// forgotten.
void ResetCommands();
}  // namespace btm::testing

}  // namespace tarnwell
