// The L2CAP interface's control blocks, shared by its own-stack and Windows-stack halves: the
// registrations, the PSM table, the Windows-stack channel blocks and the trace lines. The blocks
// are read and changed under g_l2c_lock, which is never held across a driver request or a
// callback.
#pragma once

#include <cstdarg>
#include <mutex>

#include "tarnwell/stack/l2cap_if.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell::l2c {

inline constexpr int kMaxRegistrations = 4;
inline constexpr int kMaxPsms = 4;
inline constexpr int kMaxMsChannels = 4;
inline constexpr int kMaxWriteSlots = 4;
inline constexpr UINT32 kNoServer = 0xFFFFFFFF;

struct tL2C_RCB {
  BOOL in_use = FALSE;
  UINT16 psm = 0;
  tL2CAP_APPL_INFO appl_info = {};
  BOOL ms = FALSE;  // registered through the add-on driver
  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  UINT32 ms_server = kNoServer;
  HANDLE ms_device = INVALID_HANDLE_VALUE;
  HANDLE ms_shutdown = nullptr;  // this registration's read worker's own shutdown event
};

struct tL2C_PSMCB {
  UINT16 psm = 0;
  BOOL in_use = FALSE;
  BOOL ms_mode = FALSE;
  BOOL reg_as_server = FALSE;
  BOOL ms_allocated = FALSE;
};

struct tL2C_MSCCB {
  BOOL in_use = FALSE;
  UINT16 cid = 0;
  UINT16 psm = 0;
  UINT16 mtu = 0;  // 0: not configured
  UINT32 ms_handle = 0;
};

extern std::mutex g_l2c_lock;
extern tL2C_RCB g_rcb[kMaxRegistrations];
extern tL2C_PSMCB g_psmcb[kMaxPsms];
extern tL2C_MSCCB g_msccb[kMaxMsChannels];

// Under the lock.
tL2C_RCB* find_rcb(UINT16 psm);
tL2C_PSMCB* find_psmcb(UINT16 psm);
tL2C_MSCCB* find_msccb_by_cid(UINT16 cid);

// Trace lines of the interface at the L2CAP module's levels.
__attribute__((format(printf, 1, 2))) void trace_error(const char* format, ...);
__attribute__((format(printf, 1, 2))) void trace_api(const char* format, ...);
__attribute__((format(printf, 1, 2))) void trace_event(const char* format, ...);

// The registration's table, copied under the lock (zeroed when the PSM has no block).
tL2CAP_APPL_INFO appl_info_of(UINT16 psm);

// A received block of data in a buffer of the data pool (offset 0); null when none is free.
BT_HDR* data_buffer(const UINT8* data, UINT32 length);

// The Windows-stack half (l2cap_if_ms.cpp).
// Registers the PSM's block (in use, its table set) with the add-on driver and starts its worker.
BOOL ms_register(UINT16 psm);
// Ends the worker of a registration whose block was freed already, and closes what it held.
void ms_deregister(const tL2C_RCB& rcb);
BOOL ms_connect_rsp(UINT16 lcid, UINT16 result);
BOOL ms_config_req(UINT16 cid, const tL2CAP_CFG_INFO* p_cfg);
BOOL ms_disconnect_req(UINT16 cid);
UINT8 ms_data_write(UINT16 cid, BT_HDR* p_data);
void ms_get_connection_stats(UINT16 cid, PORT_CONNECTION_STATS* p_stats);
UINT16 ms_allocate_psm(const UINT8 service_uuid[16]);
void ms_free_psm(UINT16 psm);
// Reader threads and read workers running, for the wait at stack stop.
void reader_started();
void reader_ended();
void ms_init();
void ms_cleanup();

}  // namespace tarnwell::l2c
