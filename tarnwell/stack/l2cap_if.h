// The L2CAP interface of the services that speak L2CAP directly. In own-stack mode every call is a
// request to the stack driver and each registered PSM has a reader thread that turns the driver's
// events into calls of the service's callback table; in Windows-stack mode the calls go to the
// L2CAP add-on driver, whose read worker per registration does the same. The mode is asked for
// at each call.
#pragma once

#include "platform/radio/drivers/kestra_l2cap_codes.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/bt_types.h"
#include "tarnwell/stack/port_api.h"

namespace tarnwell {

// A channel's configuration in the layout of the L2CAP configuration options: the driver's
// 33-byte record (kestra_l2cap_codes.h) read into its fields.
using tL2CAP_CFG_INFO = platform::radio::service::L2capAppConfig;

using tL2CA_CONNECT_IND_CB = void (*)(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
using tL2CA_CONNECT_CFM_CB = void (*)(UINT16 lcid, UINT16 result);
using tL2CA_CONNECT_PND_CB = void (*)(UINT16 lcid);
using tL2CA_CONFIG_IND_CB = void (*)(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg);
using tL2CA_CONFIG_CFM_CB = void (*)(UINT16 lcid, tL2CAP_CFG_INFO* p_cfg);
using tL2CA_DISCONNECT_IND_CB = void (*)(UINT16 lcid, UINT8 ack_needed);
using tL2CA_DISCONNECT_CFM_CB = void (*)(UINT16 lcid, UINT16 result);
using tL2CA_QOS_VIOLATION_IND_CB = void (*)(BD_ADDR bd_addr);
using tL2CA_DATA_IND_CB = void (*)(UINT16 lcid, BT_HDR* p_buf);  // the callee takes the buffer
using tL2CA_CONGESTION_STATUS_CB = void (*)(UINT16 lcid, UINT8 congested);

// The callback table, by slot 0 to 9. Slots 0, 1, 3, 4, 5 and 8 are required; slot 7 is never
// called.
struct tL2CAP_APPL_INFO {
  tL2CA_CONNECT_IND_CB pL2CA_ConnectInd_Cb;
  tL2CA_CONNECT_CFM_CB pL2CA_ConnectCfm_Cb;
  tL2CA_CONNECT_PND_CB pL2CA_ConnectPnd_Cb;
  tL2CA_CONFIG_IND_CB pL2CA_ConfigInd_Cb;
  tL2CA_CONFIG_CFM_CB pL2CA_ConfigCfm_Cb;
  tL2CA_DISCONNECT_IND_CB pL2CA_DisconnectInd_Cb;
  tL2CA_DISCONNECT_CFM_CB pL2CA_DisconnectCfm_Cb;
  tL2CA_QOS_VIOLATION_IND_CB pL2CA_QoSViolationInd_Cb;
  tL2CA_DATA_IND_CB pL2CA_DataInd_Cb;
  tL2CA_CONGESTION_STATUS_CB pL2CA_CongestionStatus_Cb;
};

// L2CA_DataWrite's results.
inline constexpr UINT8 L2CAP_DW_FAILED = 0;
inline constexpr UINT8 L2CAP_DW_SUCCESS = 1;
inline constexpr UINT8 L2CAP_DW_CONGESTED = 2;  // not taken: write it again later

// The CID with which slot 5 tells a registration that its reader ended.
inline constexpr UINT16 L2CAP_READER_GONE_CID = 0xFFFF;
// The pool of the buffers that carry received data.
inline constexpr UINT8 L2CAP_DATA_POOL = 3;

UINT16 L2CA_Register(UINT16 psm, const tL2CAP_APPL_INFO* p_cb_info);
void L2CA_Deregister(UINT16 psm);
BOOL L2CA_ConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status);
BOOL L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO* p_cfg);
BOOL L2CA_DisconnectReq(UINT16 cid);
BOOL L2CA_DisconnectRsp(UINT16 cid);
// Takes the buffer.
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data);
UINT16 L2CA_AllocatePSM(const UINT8 service_uuid[16]);
void L2CA_FreePSM(UINT16 psm);
void L2CA_GetConnectionStats(UINT16 cid, UINT16 value, PORT_CONNECTION_STATS* p_stats);
void L2CA_SetTraceLevel(UINT8 level);

// Run by the BTU task when it starts: clears the blocks and creates the write lock.
void l2cap_if_init();
// At stack stop: ends the add-on driver's read workers with their registrations, waits for the
// readers, deletes the write lock.
void l2cap_if_cleanup();

}  // namespace tarnwell
