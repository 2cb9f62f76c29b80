// The RFCOMM port interface: serial channels to remote devices, opened as clients or as listening
// servers, with an event callback per port. The implementation lives in its own library (over the
// radio service); the stack library only declares it.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

using PORT_HANDLE = UINT16;

// Port results.
inline constexpr int PORT_SUCCESS = 0;
inline constexpr int PORT_FAILED = 1;
inline constexpr int PORT_NO_MEM = 5;
inline constexpr int PORT_BAD_HANDLE = 9;

// Valid handles: 1 to 20 driver ports, 21 to 40 socket ports.
inline constexpr PORT_HANDLE PORT_MAX_HANDLE = 40;

// Event bits of the event callback.
inline constexpr UINT32 PORT_EV_RXCHAR = 0x00001;   // data has arrived
inline constexpr UINT32 PORT_EV_TXEMPTY = 0x00004;  // the transmit buffer has drained
inline constexpr UINT32 PORT_EV_TXCHAR = 0x04000;   // a transmit event
inline constexpr UINT32 PORT_EV_CONNECT_ERR = 0x08000;  // the connection is lost
inline constexpr UINT32 PORT_EV_FC = 0x10000;       // flow control changed
inline constexpr UINT32 PORT_EV_FCS = 0x20000;      // with PORT_EV_FC: flow control lifted

// Signals of PORT_Control.
inline constexpr UINT8 PORT_CLR_DTRDSR = 2;
inline constexpr UINT8 PORT_CLR_DCD = 8;

// Flags of PORT_Purge.
inline constexpr UINT8 PORT_PURGE_TXCLEAR = 0x01;
inline constexpr UINT8 PORT_PURGE_RXCLEAR = 0x02;

// The OBEX protocol's service UUID for RFCOMM_CreateConnection.
inline constexpr UINT16 UUID_PROTOCOL_OBEX = 0x0008;

// Event callback: (event bits, handle), called on the port's reader thread.
using tPORT_CALLBACK = void (*)(UINT32 code, PORT_HANDLE port_handle);
// Management callback: (code, handle); 0 reports a connection, any other code its end.
using tPORT_MGMT_CALLBACK = void (*)(UINT32 code, PORT_HANDLE port_handle);

// Five counters of an open connection.
struct PORT_CONNECTION_STATS {
  UINT32 status;  // 1 connected
  UINT32 signal;
  UINT32 bytes_sent;
  UINT32 bytes_received;
  UINT32 seconds_connected;
};

// Status bytes returned by PORT_ClearError.
struct tPORT_STATUS {
  BYTE bytes[8];
};

// Opens a port: a client connects to the peer's channel; a server listens (the all-ones address
// accepts any peer). 0 or a non-zero cause.
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BYTE* p_bd_addr,
                            PORT_HANDLE* p_handle, tPORT_MGMT_CALLBACK p_mgmt_cb);
int RFCOMM_RemoveConnection(PORT_HANDLE handle);
// A server channel number for a service; 0 when none could be had.
UINT8 RFCOMM_AllocateSCN(const GUID* p_service, const char* p_name);
void RFCOMM_FreeSCN(UINT8 scn);
void RFCOMM_InitPorts();

int PORT_SetEventCallback(PORT_HANDLE handle, tPORT_CALLBACK p_callback);
int PORT_SetEventMask(PORT_HANDLE handle, UINT32 mask);
// Copies up to max_len received bytes; *p_len is 0 when nothing waits.
int PORT_ReadData(PORT_HANDLE handle, BYTE* p_data, UINT16 max_len, UINT16* p_len);
// Queues up to len bytes; *p_len may be less than len (the rest is for the caller to write after
// PORT_EV_TXEMPTY or flow control lifted).
int PORT_WriteData(PORT_HANDLE handle, const BYTE* p_data, UINT16 len, UINT16* p_len);
int PORT_CheckConnection(PORT_HANDLE handle, BYTE* p_bd_addr, UINT16* p_lcid);
int PORT_Control(PORT_HANDLE handle, UINT8 signal);
int PORT_ClearError(PORT_HANDLE handle, UINT16* p_errors, tPORT_STATUS* p_status);
int PORT_Purge(PORT_HANDLE handle, UINT8 flags);
int PORT_AssignCom(PORT_HANDLE handle, UINT8 com_port);
int PORT_GetConnectionStats(PORT_HANDLE handle, PORT_CONNECTION_STATS* p_stats);
int PORT_SetTraceLevel(UINT8 level);

// Windows-stack mode: socket ports.
// Switches authentication and encryption on for the object-push listening socket when the peer
// whose RFCOMM session came in is paired (the device notifications call it).
void RFCOMMUpdateSocketSecurity(const BD_ADDR bd_addr);
// The connected client socket ports (at most 20): service class, peer and COM port of each.
int RFCOMM_GetConnectedPorts(GUID* p_uuids, BD_ADDR* p_addrs, UINT8* p_com_ports);
// While suspending, a server channel whose last port closes is released instead of reopened.
void RFCOMM_SetSuspending();
void RFCOMM_ClearSuspending();
// The service class a client connect with SCN 255 goes to.
void RFCOMM_SetServiceUuid(const GUID& uuid);
// The security callbacks' authorisation of an incoming connection (1 authorised); without one,
// connections to services that ask for authorisation are refused.
using tRFC_AUTHORIZE = BOOL (*)(const BD_ADDR bd_addr, UINT8 service_id, DWORD timeout_ms);
void RFCOMM_SetAuthorizeHook(tRFC_AUTHORIZE hook);

}  // namespace tarnwell
