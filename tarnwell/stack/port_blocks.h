// The port layer's insides: the 40 port control blocks (handle n in block n - 1; 1 to 20 ports of
// the stack driver, 21 to 40 socket ports of the Windows stack), the lock over them, and the
// steps that both kinds of port share.
#pragma once

#include <memory>
#include <mutex>

#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

inline constexpr PORT_HANDLE PORT_MAX_DRIVER_HANDLE = 20;
// A socket port's socket (a Winsock SOCKET; the socket code includes Winsock, this header does not).
using RFC_SOCKET = UINT_PTR;
inline constexpr RFC_SOCKET RFC_NO_SOCKET = ~RFC_SOCKET{0};
struct tRFC_SOCKET_READER;  // port_sockets.h

struct tPORT_CB {
  bool in_use = false;
  bool is_server = false;
  PORT_HANDLE handle = 0;
  UINT8 scn = 0;
  BYTE bd_addr[6] = {};
  RFC_SOCKET socket = RFC_NO_SOCKET;  // socket ports only
  UINT32 event_mask = 0xFFFFFFFF;    // socket ports only; the driver keeps its own
  GUID service_uuid{};               // socket ports only
  UINT8 com_port = 0;                // socket ports only: the virtual COM port bound to it
  tPORT_MGMT_CALLBACK p_mgmt_callback = nullptr;
  tPORT_CALLBACK p_callback = nullptr;
  HANDLE reader = nullptr;           // driver ports: the reader thread
  // Socket ports: the reader of the current or last connection, waited for before the port takes
  // its next connection, when it closes and before the block is reused.
  std::shared_ptr<tRFC_SOCKET_READER> socket_reader;
  GKI_QUEUE rx_queue;                // socket ports only: received buffers not read yet
  UINT32 generation = 0;             // tells a reader of an earlier port of the same handle apart
  UINT32 bytes_sent = 0;             // socket ports only
  UINT32 bytes_received = 0;
  DWORD connect_tick = 0;
};

// Every block is read and written under this lock; it is never held across a driver request or a
// callback.
std::mutex& rfc_port_lock();
// The block of a handle 1 to 40 (the caller checks the range).
tPORT_CB& rfc_port_block(PORT_HANDLE handle);

inline bool rfc_valid_handle(PORT_HANDLE handle) { return handle >= 1 && handle <= PORT_MAX_HANDLE; }
inline bool rfc_driver_handle(PORT_HANDLE handle) { return handle >= 1 && handle <= PORT_MAX_DRIVER_HANDLE; }

// The management step: the block's management callback with (code, handle); then a client port
// whose connection ended (code not 0) is free again. Server ports stay allocated.
void port_mgmt_step(UINT32 code, PORT_HANDLE handle);

// Starts the reader of a driver port; false when no thread could be made.
bool rfc_start_reader(PORT_HANDLE handle, UINT32 generation);
// Lets go of a block's reader thread handle (the thread ends by itself).
void rfc_release_reader(tPORT_CB& block);
// Every reader, of driver and socket ports, counts itself in and out for RFCOMM_WaitReadersEnd.
void rfc_reader_started();
void rfc_reader_ended();

// Waits until every port reader has ended (at close or stack stop), at most timeout ms; true when
// none runs.
bool RFCOMM_WaitReadersEnd(DWORD timeout);
// At stack stop, once bStackStopped is set: the socket ports' readers, which wait in a receive, are
// woken by the shutdown of their connections (which end with the stack) and end without a word to
// their ports. Driver ports' readers end on the driver's stop.
void RFCOMM_EndSocketReaders();

// The trace of this layer (the RFCOMM module's level).
bool rfc_trace_on(TRACE_LEVEL level);

}  // namespace tarnwell
