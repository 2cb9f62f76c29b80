// The device manager's commands for ACL links (modes, packet types, role, supervision), SCO and
// eSCO links and the LAN access and PAN services. In Windows-stack mode the SCO and sniff commands
// go to the AV add-on driver and the others do nothing or answer from Windows.
#pragma once

#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_link_events.h"
#include "tarnwell/stack/ms_sco.h"

namespace tarnwell {

// SCO indexes: 0..2 the stack driver's links, 3..5 the Windows-stack blocks, 6 the any-device link
// of Windows-stack mode (also the failure value written to the out index).
inline constexpr UINT16 BTM_SCO_ANY_INDEX = 6;

// eSCO parameters as the callers pass them (15 bytes).
struct tBTM_ESCO_PARAMS {
  UINT32 tx_bw = 0;
  UINT32 rx_bw = 0;
  UINT16 max_latency = 0;
  UINT16 voice_contfmt = 0;
  UINT16 packet_types = 0;
  UINT8 retrans_effort = 0;
};
inline constexpr UINT8 BTM_LINK_TYPE_SCO = 0;
inline constexpr UINT8 BTM_ESCO_MODE_SCO = 0;
inline constexpr UINT8 BTM_ESCO_MODE_ESCO = 2;
// eSCO event 2: an incoming SCO or eSCO link waits for BTM_EScoConnRsp.
inline constexpr UINT8 BTM_ESCO_CONN_REQ_EVT = 2;

// PAN statistics as the caller receives them.
struct tBTM_PAN_STATS {
  UINT32 field[5] = {};
};

// The role switch's outcome: the driver's result byte, reported once.
using tBTM_SWITCH_ROLE_CB = void (*)(UINT8 status);

// ACL links.
UINT8 BTM_SetPacketTypes(const UINT8* bd_addr, UINT16 packet_types);
UINT8 BTM_SetSniffMode(const UINT8* bd_addr, UINT16 max_interval, UINT16 min_interval, UINT16 attempt, UINT16 timeout);
UINT8 BTM_CancelSniffMode(const UINT8* bd_addr);
UINT8 BTM_CancelParkMode(const UINT8* bd_addr);
// Mode: 0 active, 1 hold, 2 sniff, 3 park.
UINT8 BTM_ReadAclMode(const UINT8* bd_addr, UINT8* mode);
BOOL BTM_IsAclConnectionUp(const UINT8* bd_addr);
UINT16 BTM_GetNumAclLinks();
UINT8 BTM_SwitchRole(const UINT8* bd_addr, UINT8 new_role, tBTM_SWITCH_ROLE_CB cb);
UINT8 BTM_SetLinkSuperTout(const UINT8* bd_addr, UINT16 timeout);
// The signal strength of a link; false when it cannot be read.
BOOL BTM_ReadRSSI(const UINT8* bd_addr, INT8* rssi);

// SCO and eSCO.
UINT8 BTM_CreateSco(const UINT8* bd_addr, UINT8 is_orig, UINT16 pkt_types, UINT16* p_sco_inx, tBTM_SCO_CB conn_cb,
                    tBTM_SCO_CB disc_cb);
tMS_SCO_CB* ms_sco_connect(const UINT8* bd_addr, UINT8 is_orig, tBTM_SCO_CB conn_cb, tBTM_SCO_CB disc_cb);
UINT8 BTM_RemoveSco(UINT16 sco_inx);
const UINT8* BTM_ReadScoBdAddr(UINT16 sco_inx);
UINT8 BTM_SetEScoMode(UINT8 sco_mode, const tBTM_ESCO_PARAMS* params);
void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_PARAMS* params);

// LAN access and PAN (own-stack).
void BTM_LAPServiceStart(const UINT8* block);
void BTM_LAPServiceStop();
BOOL BTM_LAPConfigChanged(const UINT8* block);
// UUID records: 16-bit length, 16 bytes of value.
UINT8 BTM_PANConnect(const UINT8* uuid1, const UINT8* uuid2, const UINT8* bd_addr, UINT8 role);
void BTM_PANDisconnect(const UINT8* uuid1, const UINT8* uuid2, const UINT8* bd_addr);
void BTM_PANGetConnectionStats(const UINT8* bd_addr, UINT16 value, const void* ignored, tBTM_PAN_STATS* stats);

}  // namespace tarnwell
