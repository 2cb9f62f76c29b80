// The port interface: ports 1 to 20 live in the stack driver, which numbers them; socket ports (21
// to 40) are the Windows-stack form (port_sockets.cpp) and share the control blocks. Every
// operation traces its name and arguments and checks the handle range first.
#include <cstring>
#include <memory>
#include <new>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/radio/drivers/kestra_rfcomm_codes.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_sockets.h"

namespace tarnwell {

namespace {

namespace rfc = platform::radio::drivers::rfcomm;
using platform::bytes::LoadU16Le;
using platform::bytes::LoadU32Le;
using platform::bytes::StoreU16Le;
using platform::bytes::StoreU32Le;

// Guards g_blocks and g_generation. It is not recursive, so code holding it may call
// rfc_release_reader, which takes no lock, but not rfc_start_reader, which takes this one.
std::mutex g_lock;
tPORT_CB g_blocks[PORT_MAX_HANDLE];
// Counts up under g_lock with every driver port opened and is not set back by RFCOMM_InitPorts. If
// handle 3 is reopened and goes from generation 7 to 8, a late reader holding 7 no longer matches
// the block.
UINT32 g_generation = 0;

bool Api() { return rfc_trace_on(BT_TRACE_LEVEL_API); }

// One request about a driver port: the handle first, then the given bytes.
BOOL PortIoctl(DWORD function, PORT_HANDLE handle, const void* extra, DWORD extraSize, void* out, DWORD outSize,
               DWORD* got) {
  // The buffer must hold the handle and the extra bytes together; the largest extra sent from here
  // is the four-byte event mask. A null extra is fine when extraSize is 0, as the copy is then
  // skipped.
  BYTE in[16] = {};
  StoreU16Le(in, handle);
  if (extraSize) std::memcpy(in + rfc::kHandleSize, extra, extraSize);
  return KestraIoctl(hKestraDevice, function, in, rfc::kHandleSize + extraSize, out, outSize, got);
}

// Call it straight after the failed request, before another call can change the last error. The
// Windows code goes to the trace only; callers get the plain PORT_FAILED.
int Failed(const char* request) {
  TracePrintf(TRACE_TYPE_ERROR, "%s failed - 0x%x...\n", request, GetLastError());
  return PORT_FAILED;
}

// Opens the port in the driver, fills the control block under the number the driver chose, then
// starts the reader. A failed request returns the Windows error code itself, while a refusal in
// the driver's answer gives PORT_FAILED.
int OpenDriverPort(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BYTE* p_bd_addr,
                   PORT_HANDLE* p_handle, tPORT_MGMT_CALLBACK p_mgmt_cb) {
  BYTE in[rfc::kOpenBlockSize] = {};
  StoreU16Le(in, uuid);
  in[rfc::kOpenScn] = scn;
  in[rfc::kOpenServer] = is_server ? 1 : 0;
  StoreU16Le(in + rfc::kOpenMtu, mtu);
  // Without an address the field keeps its zeros from the initialization.
  if (p_bd_addr) std::memcpy(in + rfc::kOpenAddr, p_bd_addr, 6);
  BYTE out[rfc::kOpenAnswerSize] = {};
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice, rfc::kPortOpen, in, sizeof in, out, sizeof out, &got) ||
      got < rfc::kOpenAnswerSize) {
    // An answer that is too short can arrive with the last error at 0; ERROR_INVALID_DATA then
    // keeps the returned code from being 0.
    const DWORD error = GetLastError() ? GetLastError() : ERROR_INVALID_DATA;
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_CreateConnection: IOCTL_PORT_OPEN failed - 0x%x...\n", error);
    return static_cast<int>(error);
  }
  const UINT16 result = LoadU16Le(out);
  const PORT_HANDLE handle = LoadU16Le(out + 2);
  if (Api())
    TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_CreateConnection() completed result %d handle %d\n", result, handle);
  if (result != 0 || handle == 0) return PORT_FAILED;
  // The number must be checked before it becomes an index: 25 would overwrite a socket port's
  // block, and 45 would lie outside the 40 blocks.
  if (!rfc_driver_handle(handle)) {  // a number the driver may not hand out: give it back
    PortIoctl(rfc::kPortClose, handle, nullptr, 0, nullptr, 0, nullptr);
    return PORT_FAILED;
  }
  UINT32 generation = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    tPORT_CB& cb = g_blocks[handle - 1];
    // This has to precede the reset below, which would overwrite the thread handle without closing
    // it.
    rfc_release_reader(cb);
    cb = tPORT_CB{};
    cb.in_use = true;
    cb.is_server = is_server != 0;
    cb.handle = handle;
    cb.scn = scn;
    if (p_bd_addr) std::memcpy(cb.bd_addr, p_bd_addr, 6);
    cb.p_mgmt_callback = p_mgmt_cb;
    // The block and the new reader get the same number, which is how the reader later recognizes
    // its port.
    cb.generation = generation = ++g_generation;
  }
  *p_handle = handle;
  // The block is complete and *p_handle is set before the thread starts, since the management
  // callback can run before this function returns. The lock is free again here because
  // rfc_start_reader takes it.
  if (!rfc_start_reader(handle, generation)) {
    TracePrintf(TRACE_TYPE_ERROR, "RFC_IF - Thread creation failed, Code: %d", static_cast<int>(GetLastError()));
    // Without a reader no event of this port would reach its callbacks, so the port is closed in
    // the driver as well and the caller gets handle 0.
    PortIoctl(rfc::kPortClose, handle, nullptr, 0, nullptr, 0, nullptr);
    std::lock_guard<std::mutex> guard(g_lock);
    g_blocks[handle - 1] = tPORT_CB{};
    *p_handle = 0;
    return PORT_FAILED;
  }
  return PORT_SUCCESS;
}

// A socket port's block, copied under the lock.
tPORT_CB SocketBlock(PORT_HANDLE handle) {
  // The result is a snapshot: the port can change or close as soon as the lock is released.
  std::lock_guard<std::mutex> guard(g_lock);
  return g_blocks[handle - 1];
}

}  // namespace

std::mutex& rfc_port_lock() { return g_lock; }
// Takes no lock itself; the caller holds rfc_port_lock for as long as it uses the reference.
tPORT_CB& rfc_port_block(PORT_HANDLE handle) { return g_blocks[handle - 1]; }
bool rfc_trace_on(TRACE_LEVEL level) { return GetTraceLevel(TRACE_MODULE_RFCOMM) >= level; }

int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BYTE* p_bd_addr,
                            PORT_HANDLE* p_handle, tPORT_MGMT_CALLBACK p_mgmt_cb) {
  // The zero address serves the trace only; the calls below still receive the caller's pointer,
  // null or not. The trace shows the first and the last two bytes, so 11 22 33 44 55 66 prints as
  // 115566.
  static const BYTE kNone[6] = {};
  const BYTE* bd = p_bd_addr ? p_bd_addr : kNone;
  if (Api())
    TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_CreateConnection() called SCN: %d is_server:%d mtu:%d bda:%02x%04x", scn,
                is_server, mtu, bd[0], (bd[4] << 8) | bd[5]);
  if (!p_handle) return PORT_FAILED;
  *p_handle = 0;
  if (BTM_IsMsDevice()) return rfc_socket_create(uuid, scn, is_server, mtu, p_bd_addr, p_handle, p_mgmt_cb);
  return OpenDriverPort(uuid, scn, is_server, mtu, p_bd_addr, p_handle, p_mgmt_cb);
}

int RFCOMM_RemoveConnection(PORT_HANDLE handle) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_RemoveConnection() handle:%d", handle);
  // The two range checks sort the handle: 0 or 41 is refused, 21 to 40 goes to the socket code,
  // and 1 to 20 continues to the driver.
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  if (!rfc_driver_handle(handle)) return rfc_socket_remove(handle);
  {
    // A client port whose connection ended is free already; its number may be another port's soon.
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_blocks[handle - 1].in_use) return PORT_FAILED;
  }
  // When the driver refuses the close, the block stays in use with its reader, so the caller can
  // try again.
  if (!PortIoctl(rfc::kPortClose, handle, nullptr, 0, nullptr, 0, nullptr)) {
    TracePrintf(TRACE_TYPE_ERROR, "IOCTL_PORT_CLOSE failed - 0x%x...\n", GetLastError());
    return PORT_FAILED;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  tPORT_CB& cb = g_blocks[handle - 1];
  rfc_release_reader(cb);
  // Keeping the generation lets the old reader still match the block when it exits; it then finds
  // the thread handle already released. Its loop ends because in_use is false.
  const UINT32 generation = cb.generation;
  cb = tPORT_CB{};
  cb.generation = generation;
  return PORT_SUCCESS;
}

// Resets the blocks only and sends the driver no close request.
void RFCOMM_InitPorts() {
  std::lock_guard<std::mutex> guard(g_lock);
  for (auto& cb : g_blocks) {
    rfc_release_reader(cb);
    const UINT32 generation = cb.generation;
    cb = tPORT_CB{};
    cb.generation = generation;  // readers of earlier ports see that theirs is gone
  }
}

// Call it after RFCOMM_CreateConnection, since opening a driver port resets the block and with it
// the callback. Events that a driver port's reader receives before a callback is set are dropped.
int PORT_SetEventCallback(PORT_HANDLE handle, tPORT_CALLBACK p_callback) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_SetEventCallback() handle:%d", handle);
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  std::lock_guard<std::mutex> guard(g_lock);
  g_blocks[handle - 1].p_callback = p_callback;
  return PORT_SUCCESS;
}

int PORT_SetEventMask(PORT_HANDLE handle, UINT32 mask) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_SetEventMask() handle:%d mask:0x%x", handle, mask);
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  if (!rfc_driver_handle(handle)) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_blocks[handle - 1].event_mask = mask;
    return PORT_SUCCESS;
  }
  // The mask travels as four little-endian bytes after the handle: 0x00000102 becomes 02 01 00 00.
  BYTE extra[4];
  StoreU32Le(extra, mask);
  if (!PortIoctl(rfc::kPortEventMask, handle, extra, sizeof extra, nullptr, 0, nullptr))
    return Failed("IOCTL_PORT_EVENT_MASK");
  return PORT_SUCCESS;
}

int PORT_CheckConnection(PORT_HANDLE handle, BYTE* p_bd_addr, UINT16* p_lcid) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_CheckConnection() handle:%d", handle);
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  if (!rfc_driver_handle(handle)) {
    const tPORT_CB cb = SocketBlock(handle);
    // A socket port counts as connected while its block holds a socket. p_lcid is written for
    // driver ports only.
    if (!cb.in_use || cb.socket == INVALID_SOCKET) return PORT_FAILED;
    if (p_bd_addr) std::memcpy(p_bd_addr, cb.bd_addr, 6);
    return PORT_SUCCESS;
  }
  BYTE out[rfc::kCheckAnswerSize] = {};
  DWORD got = 0;
  // The answer must have exactly the expected size: six address bytes, then the 16-bit channel id
  // at offset 6.
  if (!PortIoctl(rfc::kPortCheck, handle, nullptr, 0, out, sizeof out, &got) || got != rfc::kCheckAnswerSize)
    return Failed("IOCTL_PORT_CHECK_CONNECTION");
  if (p_bd_addr) std::memcpy(p_bd_addr, out, 6);
  if (p_lcid) *p_lcid = LoadU16Le(out + 6);
  return PORT_SUCCESS;
}

int PORT_Control(PORT_HANDLE handle, UINT8 signal) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_Control() handle:%d signal:%d", handle, signal);
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  if (!rfc_driver_handle(handle)) {
    // Signals of a socket port are not sent anywhere; the call is traced and reported as done.
    TracePrintf(TRACE_TYPE_GENERIC, "PORT_Control() Error: MS request shouldn't ");
    return PORT_SUCCESS;
  }
  if (!PortIoctl(rfc::kPortControl, handle, &signal, 1, nullptr, 0, nullptr)) return Failed("IOCTL_PORT_CONTROL");
  return PORT_SUCCESS;
}

int PORT_ClearError(PORT_HANDLE handle, UINT16* p_errors, tPORT_STATUS* p_status) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_ClearError() handle:%d", handle);
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  // Socket ports report success without touching p_errors or p_status, so a caller that reads them
  // must set them beforehand.
  if (!rfc_driver_handle(handle)) return PORT_SUCCESS;
  BYTE out[rfc::kClearErrorAnswerSize] = {};
  DWORD got = 0;
  if (!PortIoctl(rfc::kPortClearError, handle, nullptr, 0, out, sizeof out, &got) ||
      got != rfc::kClearErrorAnswerSize)
    return Failed("IOCTL_PORT_CLEAR_ERROR");
  if (p_errors) *p_errors = LoadU16Le(out);
  if (p_status) std::memcpy(p_status->bytes, out + 2, sizeof p_status->bytes);
  return PORT_SUCCESS;
}

int PORT_Purge(PORT_HANDLE handle, UINT8 flags) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_Purge() handle:%d flags:0x%x", handle, flags);
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  if (!rfc_driver_handle(handle)) return PORT_SUCCESS;
  if (!PortIoctl(rfc::kPortPurge, handle, &flags, 1, nullptr, 0, nullptr)) return Failed("IOCTL_PORT_PURGE");
  return PORT_SUCCESS;
}

int PORT_ReadData(PORT_HANDLE handle, BYTE* p_data, UINT16 max_len, UINT16* p_len) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_ReadData() handle:%d max_len:%d", handle, max_len);
  // Set before any check, so that every failure with a valid p_len leaves a length of 0.
  if (p_len) *p_len = 0;
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  if (!p_data || !p_len) return PORT_FAILED;
  if (!rfc_driver_handle(handle)) return rfc_socket_read(handle, p_data, max_len, p_len);
  BYTE in[rfc::kHandleSize];
  StoreU16Le(in, handle);
  DWORD got = 0;
  // The driver's answer goes straight into the caller's buffer, with max_len as its limit. Success
  // with a length of 0 is possible.
  if (!KestraIoctl(hKestraDevice, rfc::kPortRead, in, sizeof in, p_data, max_len, &got))
    return Failed("IOCTL_PORT_READ_DATA");
  *p_len = static_cast<UINT16>(got > max_len ? max_len : got);
  return PORT_SUCCESS;
}

int PORT_WriteData(PORT_HANDLE handle, const BYTE* p_data, UINT16 len, UINT16* p_len) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_WriteData() handle:%d len:%d", handle, len);
  if (p_len) *p_len = 0;
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  // A null p_data is accepted for an empty write only.
  if ((!p_data && len) || !p_len) return PORT_FAILED;
  if (!rfc_driver_handle(handle)) return rfc_socket_write(handle, p_data, len, p_len);
  // The nothrow form turns a lack of memory into PORT_NO_MEM instead of an exception.
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[len + rfc::kWriteHeaderSize]);
  if (!block) return PORT_NO_MEM;
  std::memset(block.get(), 0, rfc::kWriteHeaderSize);
  // The handle fills bytes 0 and 1, the length bytes 2 to 5, and the data follows the header.
  // Handle 5 with 300 bytes starts 05 00 2C 01 00 00.
  StoreU16Le(block.get(), handle);
  StoreU32Le(block.get() + 2, len);
  if (len) std::memcpy(block.get() + rfc::kWriteHeaderSize, p_data, len);
  BYTE out[rfc::kWriteAnswerSize] = {};
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice, rfc::kPortWrite, block.get(), len + rfc::kWriteHeaderSize, out, sizeof out, &got) ||
      got < rfc::kWriteAnswerSize)
    return Failed("IOCTL_PORT_WRITE_DATA");
  const UINT16 written = LoadU16Le(out);
  *p_len = written > len ? len : written;
  // A partial write still returns PORT_SUCCESS. If 320 of 500 bytes are taken, *p_len is 320, and
  // sending the other 180 is up to the caller.
  if (*p_len < len) TracePrintf(TRACE_TYPE_GENERIC, "PORT_WriteData tried %d written %d", len, *p_len);
  return PORT_SUCCESS;
}

int PORT_AssignCom(PORT_HANDLE handle, UINT8 com_port) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_AssignCom() handle:%d com:%d", handle, com_port);
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  if (!rfc_driver_handle(handle)) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_blocks[handle - 1].com_port = com_port;
    return PORT_SUCCESS;
  }
  if (!PortIoctl(rfc::kAssignCom, handle, &com_port, 1, nullptr, 0, nullptr)) return Failed("IOCTL_PORT_ASSIGN_COM");
  return PORT_SUCCESS;
}

int PORT_GetConnectionStats(PORT_HANDLE handle, PORT_CONNECTION_STATS* p_stats) {
  if (Api()) TracePrintf(TRACE_TYPE_GENERIC, "PORT_GetConnectionStats() handle:%d", handle);
  if (!rfc_valid_handle(handle)) return PORT_BAD_HANDLE;
  if (!p_stats) return PORT_FAILED;
  if (!rfc_driver_handle(handle)) {
    const tPORT_CB cb = SocketBlock(handle);
    *p_stats = PORT_CONNECTION_STATS{};
    // An unconnected socket port yields all zeros and still PORT_SUCCESS, so callers should look
    // at status.
    if (cb.in_use && cb.socket != INVALID_SOCKET) {
      p_stats->status = 1;
      p_stats->bytes_sent = cb.bytes_sent;
      p_stats->bytes_received = cb.bytes_received;
      // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
      // 0x00000E00 is 3840 ms, giving 3 seconds.
      p_stats->seconds_connected = (GetTickCount() - cb.connect_tick) / 1000;
    }
    return PORT_SUCCESS;
  }
  BYTE out[rfc::kStatsAnswerSize] = {};
  DWORD got = 0;
  if (!PortIoctl(rfc::kPortStats, handle, nullptr, 0, out, sizeof out, &got) || got < rfc::kStatsAnswerSize)
    return Failed("IOCTL_PORT_GET_STATS");
  // The answer is five little-endian 32-bit values, with the seconds ahead of the byte counts,
  // unlike the order used for socket ports above.
  p_stats->status = LoadU32Le(out);
  p_stats->seconds_connected = LoadU32Le(out + 4);
  p_stats->bytes_sent = LoadU32Le(out + 8);
  p_stats->bytes_received = LoadU32Le(out + 12);
  p_stats->signal = LoadU32Le(out + 16);
  return PORT_SUCCESS;
}

int PORT_SetTraceLevel(UINT8 level) {
  // The driver is told only while its device is open. A failure there is traced, and the level of
  // this layer is set regardless.
  if (hKestraDevice.load() != INVALID_HANDLE_VALUE) {
    BYTE out[1] = {};
    DWORD got = 0;
    if (!KestraIoctl(hKestraDevice, rfc::kTraceLevel, &level, 1, out, sizeof out, &got))
      TracePrintf(TRACE_TYPE_ERROR, "IOCTL_PORT_TRACE_LEVEL failed - 0x%x...\n", GetLastError());
  }
  SetTraceLevel(TRACE_MODULE_RFCOMM, level);
  return PORT_SUCCESS;
}

}  // namespace tarnwell
