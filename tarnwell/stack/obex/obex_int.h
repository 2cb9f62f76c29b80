// The engine's control blocks and the functions its parts share on the BTU task.
#pragma once

#include "tarnwell/stack/gki_timer_list.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/obex/obex_codec.h"

namespace tarnwell {

inline constexpr UINT32 OBEX_MAGIC = 0x4F424558;  // "OBEX"
inline constexpr UINT16 OBEX_EVT_CLIENT_PORT = 0x3301;
inline constexpr UINT16 OBEX_EVT_SERVER_PORT = 0x3302;
inline constexpr UINT32 OBEX_PORT_EVENT_MASK = 0x38005;
inline constexpr UINT8 OBEX_REQ_UNREGISTER = 0xFF;
inline constexpr UINT16 OBEX_DEFAULT_WRITE_TIMEOUT = 60;
inline constexpr UINT16 OBEX_DEFAULT_IDLE_TIMEOUT = 180;
inline constexpr UINT16 OBEX_RSP_TIMEOUT = 180;
inline constexpr UINT16 OBEX_ABORT_TIMEOUT = 5;

// Event types of the state machines.
inline constexpr UINT8 OBEX_ET_API_REQ = 1;
inline constexpr UINT8 OBEX_ET_TRAN_REQ = 2;
inline constexpr UINT8 OBEX_ET_APP_CONF = 3;
inline constexpr UINT8 OBEX_ET_TRAN_RSP = 4;
inline constexpr UINT8 OBEX_ET_TRAN_NOTICE = 5;
inline constexpr UINT8 OBEX_ET_TX_COMPLETE = 6;
inline constexpr UINT8 OBEX_ET_TIMEOUT = 7;
inline constexpr UINT8 OBEX_LS_ET_DATA_ENABLE = 8;

constexpr tOBEX_HANDLE obex_make_handle(UINT16 seq, UINT16 index) { return (UINT32{seq} << 16) | index; }
constexpr UINT16 obex_handle_index(tOBEX_HANDLE h) { return static_cast<UINT16>(h & 0xFFFF); }
constexpr UINT16 obex_handle_seq(tOBEX_HANDLE h) { return static_cast<UINT16>(h >> 16); }
// Takes the next value of a sequence counter, skipping 0.
UINT16 obex_next_seq(UINT16& counter);

// Where a port's bytes are reassembled into one packet.
struct tOBEX_RX_ASSEMBLY {
  tOBEX_PACKET pkt;
};

// The timer's parameter record: what the time-out checks before acting.
struct tOBEX_TIMER_PARAM {
  tOBEX_HANDLE owner;
  void* p_owner;
  tOBEX_HANDLE session;
  void* p_session;
};

// Client side.
struct tOBEX_CLIENT_MSG {  // GKI event 0x1700
  BT_HDR hdr;
  tOBEX_HANDLE client;
  tOBEX_HANDLE session;
  UINT8 opcode;
  UINT8 final;
  UINT8 backup;
  UINT8 create;
  tOBEX_HEADERS* p_hdrs;
};

struct tOBEX_CLIENT_SESSION {
  UINT8 in_use;
  UINT16 seq;
  tOBEX_HANDLE handle;
  UINT8 scn;
  BYTE bd_addr[6];
  UINT8 port_attached;
  PORT_HANDLE port_handle;
  UINT8 port_index;
  tOBEX_CONN conn;
  UINT8 state;
  UINT8 write_complete_pend;
  tOBEX_CLIENT_MSG* p_deferred;
  UINT16 saved_tx_limit;
  UINT8 next_state;
  UINT32 tx_offset;  // bytes of the transmit packet already written
  UINT8 timer_active;
  GKI_TIMER_ENTRY timer;
  tOBEX_TIMER_PARAM timer_param;
  UINT8 ready;
  UINT16 write_timeout;
  UINT8 connect_sent;  // the request in flight is a CONNECT
};

struct tOBEX_CLIENT {
  UINT8 in_use;
  UINT8 unregistering;
  UINT8 well_behaved;
  UINT16 seq;
  tOBEX_HANDLE handle;
  UINT16 session_count;
  UINT16 session_seq;
  tOBEX_CLIENT_SESSION sessions[OBEX_MAX_CLIENT_SESSIONS];
  tOBEX_CLIENT_CALLBACKS cbs;
};

struct tOBEX_CLIENT_PORT {
  UINT8 in_use;
  BYTE bd_addr[6];
  UINT8 scn;
  PORT_HANDLE port_handle;
  UINT16 session_count;
  UINT8 use_conn_id;
  UINT8 connect_pending;
  tOBEX_PACKET rx;
  tOBEX_CLIENT* p_active_client;
  tOBEX_CLIENT_SESSION* p_active_session;
};

struct tOBEX_CLIENT_CB {
  UINT32 magic;
  UINT16 client_seq;
  tOBEX_CLIENT clients[OBEX_MAX_CLIENTS];
  UINT16 client_count;
  tOBEX_CLIENT_PORT ports[OBEX_MAX_CLIENT_PORTS];
  UINT16 port_count;
};

// Server side.
struct tOBEX_SERVER_MSG {  // GKI event 0x1800
  BT_HDR hdr;
  tOBEX_HANDLE server;
  tOBEX_HANDLE session;
  UINT8 confirm;
  UINT32 status;
  tOBEX_RSP_CODE rsp;
  UINT8 final;
  tOBEX_HEADERS* p_hdrs;
};

struct tOBEX_SERVER_SESSION {
  UINT16 index;
  UINT16 seq;
  tOBEX_HANDLE handle;
  tOBEX_CONN conn;
  UINT8 state;
  UINT8 next_state;
  UINT32 tx_offset;  // bytes of the transmit packet already written
  // A request came while the response was partly written: it waits in conn.rx until the rest is
  // out.
  UINT8 req_held;
  // An application's confirm that came while the response was partly written; taken up once the
  // rest is out.
  tOBEX_SERVER_MSG* p_held_cnf;
  UINT16 saved_mtu;
  BYTE bd_addr[6];
  UINT8 targeted;
  UINT32 who_len;
  BYTE* p_who;
  UINT8 ind_outstanding;
  UINT8 confirm;
  UINT8 has_port;
  UINT32 port_index;
  PORT_HANDLE port_handle;
  UINT8 timer_active;
  GKI_TIMER_ENTRY timer;
  tOBEX_TIMER_PARAM timer_param;
  UINT16 write_timeout;
  UINT16 idle_timeout;
};

struct tOBEX_SERVER {
  UINT8 in_use;
  UINT8 reg_pending;
  UINT8 unregistering;
  UINT8 well_behaved;
  UINT16 seq;
  UINT16 index;
  tOBEX_HANDLE handle;
  UINT16 port_count;
  UINT16 first_port;
  UINT32 session_count;
  UINT8 scn;
  UINT8 target_present;
  UINT32 target_len;
  BYTE* p_target;
  tOBEX_SERVER_SESSION sessions[OBEX_MAX_SERVER_SESSIONS];
  tOBEX_SERVER_CALLBACKS cbs;
};

struct tOBEX_SERVER_PORT {
  UINT8 in_use;
  UINT8 scn;
  PORT_HANDLE port_handle;
  UINT16 server_index;
  UINT16 session_index;
  tOBEX_PACKET rx;
};

struct tOBEX_SERVER_CB {
  UINT32 magic;
  UINT16 server_seq;
  tOBEX_SERVER servers[OBEX_MAX_SERVERS];
  UINT16 server_count;
  tOBEX_SERVER_PORT ports[OBEX_MAX_SERVER_PORTS];
  UINT16 session_seq;
  UINT32 session_count;
  UINT32 next_conn_id;
};

extern tOBEX_CLIENT_CB obex_client_cb;
extern tOBEX_SERVER_CB obex_server_cb;
extern UINT32 obex_mtu_limit;

// Core.
// OBEX_ERR_HEADER when an application's set carries what the engine adds itself (Connection ID,
// 4-byte Time), unknown flags, Body with End of Body, a bad user header id, or an unterminated
// Name or Description.
tOBEX_STATUS obex_check_app_headers(const tOBEX_HEADERS* p_hdrs);
void obex_core_init();
void obex_next_req(BT_HDR* p_msg);
void obex_lower_msg(BT_HDR* p_msg);
void obex_client_port_cback(UINT32 code, PORT_HANDLE port_handle);
void obex_server_port_cback(UINT32 code, PORT_HANDLE port_handle);
// Reads what the port has into the packet record. TRUE when a whole packet is present; client
// ports take responses, server ports requests.
BOOLEAN obex_read_packet(PORT_HANDLE handle, tOBEX_PACKET* p_pkt, BOOLEAN is_client);
// Drops the first byte of the record's packet and looks for the next start; TRUE when a whole
// packet is present again.
BOOLEAN obex_resync_packet(tOBEX_PACKET* p_pkt, BOOLEAN is_client);
// Cuts bytes beyond the whole packet off into a new buffer (null when there are none).
BT_HDR* obex_take_tail(tOBEX_PACKET* p_pkt);
// Writes the unsent rest of a packet: 0 all written, 2 part pending, 1 the port refused.
int obex_port_write(PORT_HANDLE handle, tOBEX_PACKET* p_tx, UINT32* p_offset);
// The timer calls trace the file and line of their caller.
void obex_start_timer_at(GKI_TIMER_ENTRY* p_tle, UINT8* p_active, UINT16 type, UINT16 seconds, const char* file,
                         int line);
void obex_stop_timer_at(GKI_TIMER_ENTRY* p_tle, UINT8* p_active, const char* file, int line);
#define obex_start_timer(p_tle, p_active, type, seconds) \
  obex_start_timer_at(p_tle, p_active, type, seconds, __FILE__, __LINE__)
#define obex_stop_timer(p_tle, p_active) obex_stop_timer_at(p_tle, p_active, __FILE__, __LINE__)

// Client.
void obex_client_sm(tOBEX_CLIENT* p_client, tOBEX_CLIENT_SESSION* p_session, UINT8 event_type);
void obex_rcv_client_port_evt(UINT32 code, PORT_HANDLE port_handle);
void obex_client_tmo(GKI_TIMER_ENTRY* p_tle);
void obex_client_release(tOBEX_CLIENT* p_client);
BOOLEAN obex_client_uses_conn_id(UINT32 conn_id);

// Server.
void obex_next_rsp(BT_HDR* p_msg);
// Takes an application's confirm into the session's response and runs the state machine with it;
// the message is freed.
void obex_server_take_confirm(tOBEX_SERVER* p_server, tOBEX_SERVER_SESSION* p_session, tOBEX_SERVER_MSG* p_msg);
void obex_rcv_server_port_evt(UINT32 code, PORT_HANDLE port_handle);
void obex_server_tmo(GKI_TIMER_ENTRY* p_tle);
void obex_ssm_execute(tOBEX_SERVER* p_server, tOBEX_SERVER_SESSION* p_session, UINT8 input);
int obex_server_write(tOBEX_SERVER* p_server, tOBEX_SERVER_SESSION* p_session, UINT8 target_state, UINT8 event);
void obex_server_reset_session(tOBEX_SERVER* p_server, tOBEX_SERVER_SESSION* p_session);
void obex_server_reset_port(tOBEX_SERVER_PORT* p_port);
void obex_server_release(tOBEX_SERVER* p_server);
tOBEX_SERVER_PORT* obex_server_port_of(const tOBEX_SERVER_SESSION* p_session);

}  // namespace tarnwell
