// Socket ports (handles 21 to 40): the port operations in Windows-stack mode, over RFCOMM stream
// sockets of the Windows radio stack. Client ports connect a socket; server ports are taken by
// their channel's listen thread, one connection at a time.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/base/clock.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/gki_tasks.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_sockets.h"

namespace tarnwell {

namespace {

constexpr int kFirstSocketBlock = PORT_FIRST_SOCKET_HANDLE - 1;  // blocks 20 to 39
// With handles 21 to 40 this comes to 20 blocks. A block's index is its handle less one.
constexpr int kSocketBlocks = PORT_MAX_HANDLE - PORT_MAX_DRIVER_HANDLE;
// Bit tested in the last security level: when it is set, an outgoing connection must be both
// authenticated and encrypted.
constexpr UINT8 kSecureOutgoing = 0x10;
constexpr DWORD kReaderJoinMs = 5000;
constexpr DWORD kLastPortWaitMs = 5000;
// A channel number of this value tells OpenClient to look the service up by the UUID left with
// RFCOMM_SetServiceUuid.
constexpr UINT8 kConnectByStoredUuid = 255;

int g_lastAllocated = kFirstSocketBlock;  // under the port lock; the first handle given out is 22
std::atomic<bool> g_suspending{false};
// Guards g_storedUuid alone. A GUID is too wide to be read in one step, so an unguarded reader
// could see half of an old value and half of a new one.
std::mutex g_storedLock;
GUID g_storedUuid{};
std::atomic<tRFC_AUTHORIZE> g_authorize{nullptr};

// The caller holds the port lock and has already moved or released socket_reader, since the
// assignment below drops the block's reference to it. The queue is freed first because the
// assignment would lose its buffers. The generation must survive the wipe: a reader started at
// generation 7 finds 8 here and fails CurrentLocked, even if the block is in use again.
void ResetSocketBlock(tPORT_CB& cb) {
  const UINT32 generation = cb.generation + 1;  // a reader of the block's earlier port sees it gone
  rfc_free_rx_queue(cb);
  cb = tPORT_CB{};
  cb.generation = generation;
}

// Claims a free block and returns its handle, or 0 when all are in use. The block is marked in use
// under the lock, so no other caller can get it during the join. The join itself comes after the
// lock is released, because a finishing reader may need that lock.
PORT_HANDLE allocate_handle(UINT8 scn, const BYTE* bd_addr) {
  std::shared_ptr<tRFC_SOCKET_READER> previous;
  PORT_HANDLE handle = 0;
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    for (int tried = 0; tried < kSocketBlocks && !handle; ++tried) {
      // Round robin, starting one past the last block given out, so that a handle just freed is
      // reused as late as possible. With the last at 20, the first try gives (0 + 1 + 0) % 20 = 1,
      // block 21, handle 22. With the last at 39, (19 + 1 + 0) % 20 = 0 wraps to block 20, handle
      // 21. The last block given out is itself tried last.
      const int index = kFirstSocketBlock + (g_lastAllocated - kFirstSocketBlock + 1 + tried) % kSocketBlocks;
      tPORT_CB& cb = rfc_port_block(static_cast<PORT_HANDLE>(index + 1));
      if (cb.in_use) continue;
      // Taken out before the reset, which would otherwise drop the reference and leave nothing to
      // join.
      previous = std::move(cb.socket_reader);
      ResetSocketBlock(cb);
      cb.in_use = true;
      cb.handle = handle = static_cast<PORT_HANDLE>(index + 1);
      cb.scn = scn;
      if (bd_addr) std::memcpy(cb.bd_addr, bd_addr, 6);
      g_lastAllocated = index;
    }
  }
  // The block's former reader ends before the block serves its new port.
  rfc_join_reader(previous);
  if (!handle) {
    TracePrintf(TRACE_TYPE_ERROR, "allocate_handle: failed for scn %d", scn);
    return 0;
  }
  if (rfc_trace_on(BT_TRACE_LEVEL_API))
    TracePrintf(TRACE_TYPE_GENERIC, "allocate_handle: allocated port %d for scn %d", handle, scn);
  return handle;
}

// Undoes allocate_handle when a later step of opening fails. A client's socket is closed by
// OpenClient itself afterwards, when the block no longer holds it.
void FreeBlock(PORT_HANDLE handle) {
  std::lock_guard<std::mutex> guard(rfc_port_lock());
  tPORT_CB& cb = rfc_port_block(handle);
  rfc_release_reader(cb);
  ResetSocketBlock(cb);
}

// Second half of setting up a block from allocate_handle. All events are enabled, but none reaches
// a data callback while p_callback is null. The generation is read under the same lock that stores
// the socket. A server passes null for it, because TakeConnection reads it afresh for each
// connection.
void FillBlock(PORT_HANDLE handle, bool server, SOCKET s, UINT16 uuid, tPORT_MGMT_CALLBACK p_mgmt_cb,
               UINT32* generation) {
  std::lock_guard<std::mutex> guard(rfc_port_lock());
  tPORT_CB& cb = rfc_port_block(handle);
  cb.is_server = server;
  cb.socket = s;
  cb.p_mgmt_callback = p_mgmt_cb;
  cb.p_callback = nullptr;
  BtUuidFromShort(uuid, &cb.service_uuid);
  cb.event_mask = 0xFFFFFFFF;
  if (generation) *generation = cb.generation;
}

void CloseConnecting(SOCKET s) {
  my_shutdown(s);
  my_closesocket(s);
}

// Returns 0 or the Winsock error, which is fetched at once, before another call can overwrite it.
int Connect(SOCKET s, const SOCKADDR_BTH& to) {
  return connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? 0 : WSAGetLastError();
}

// Opens a server port without waiting for a peer: the port stays without a socket until the
// channel's listen thread puts an accepted one into its block. Ports of one channel share a
// listening socket and a thread, and the first of them starts the thread.
int OpenServer(UINT16 uuid, UINT8 scn, const BYTE* p_bd_addr, PORT_HANDLE* p_handle, tPORT_MGMT_CALLBACK p_mgmt_cb) {
  const PORT_HANDLE handle = allocate_handle(scn, p_bd_addr);
  if (!handle) {
    TracePrintf(TRACE_TYPE_ERROR, "***** RFCOMM_CreateConnection:server allocate_handle failed");
    return PORT_FAILED;
  }
  if (kestra_rfc_scn_listen(scn) == INVALID_SOCKET) {
    TracePrintf(TRACE_TYPE_ERROR, "***** RFCOMM_CreateConnection: kestra_rfc_scn_listen failed");
    FreeBlock(handle);
    return PORT_FAILED;
  }
  // Must come before the thread starts. TakeConnection looks for a server port of this channel
  // whose socket is INVALID_SOCKET, and closes the connection if it finds none.
  FillBlock(handle, true, INVALID_SOCKET, uuid, p_mgmt_cb, nullptr);
  *p_handle = handle;
  // The port's own handle is skipped, since its filled block would now match too. Another server
  // port on the channel means that port has already started the thread.
  if (find_server_port(scn, handle, false)) {
    TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_CreateConnection: thread is running already for scn=%d port_handle=%d",
                scn, handle);
    return PORT_SUCCESS;
  }
  TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_CreateConnection: creating thread for scn=%d port_handle=%d", scn, handle);
  auto thread = rfc_start_listen_thread(scn);
  if (!thread) {
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_CreateConnection: _beginthreadex failed. returned=%d for scn=%d port_handle=%d",
                0, scn, handle);
    FreeBlock(handle);
    *p_handle = 0;
    return PORT_FAILED;
  }
  if (!kestra_rfc_scn_set_thread(scn, std::move(thread)))
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_CreateConnection: socket is not found for SCN %d", scn);
  return PORT_SUCCESS;
}

// Connects first and takes a handle only afterwards, so a failed connect uses up no block. The
// call blocks for as long as connecting takes, including the pause and second attempt below.
int OpenClient(UINT16 uuid, UINT8 scn, UINT16 mtu, const BYTE* p_bd_addr, PORT_HANDLE* p_handle,
               tPORT_MGMT_CALLBACK p_mgmt_cb) {
  const SOCKET s = my_socket();
  if (s == INVALID_SOCKET) {
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_CreateConnection() socket failed %d", WSAGetLastError());
    return PORT_FAILED;
  }
  SOCKADDR_BTH to{};
  to.addressFamily = AF_DURIDODOD;
  to.btAddr = p_bd_addr ? BdAddrToMsValue(p_bd_addr) : 0;
  // Three ways to name the far end: 255 uses the stored UUID, 0 uses the caller's short UUID, and
  // anything else is the channel itself. In the first two cases the port stays 0 and Windows finds
  // the channel from the service class. With scn 7, port is 7 and no lookup is needed.
  if (scn == kConnectByStoredUuid) {
    std::lock_guard<std::mutex> guard(g_storedLock);
    to.serviceClassId = g_storedUuid;
  } else if (scn == 0) {
    GUID service{};
    BtUuidFromShort(uuid, &service);
    to.serviceClassId = service;
  } else {
    to.port = scn;
  }
  // An mtu of 0 selects the default. A refusal is only traced, and the connection goes ahead with
  // whatever size the Windows stack uses.
  const ULONG frame = mtu ? mtu : RFC_DEFAULT_SOCKET_MTU;
  if (setsockopt(s, SOL_RFCOMM, SO_BTH_MTU, reinterpret_cast<const char*>(&frame), sizeof frame) != 0)
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_CreateConnection() setsockopt MTU failed %d", WSAGetLastError());
  // These options have to be set before the connect to apply to it. If either is refused the open
  // fails, rather than going on without the protection asked for.
  if (BTM_GetLastSecurityLevel() & kSecureOutgoing) {
    const ULONG on = 1;
    if (setsockopt(s, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
        setsockopt(s, SOL_RFCOMM, SO_BTH_ENCRYPT, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
      TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_CreateConnection() setsockopt failed %d", WSAGetLastError());
      my_closesocket(s);
      return PORT_FAILED;
    }
  }
  if (const int failed = Connect(s, to)) {
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_CreateConnection() connect failed %d", failed);
    // Access denied and host down are final. Other errors get one more attempt.
    if (failed == WSAEACCES || failed == WSAEHOSTDOWN) {
      CloseConnecting(s);
      return PORT_FAILED;
    }
    // Pauses 500 to 1499 ms, varied by the clock: a tick count of 123456 gives 500 + 456 = 956 ms.
    // The device mode is read after the pause, so it reflects the state at the time of the retry.
    Sleep(500 + GetTickCount() % 1000);
    if (BTM_GetDeviceMode() != 2) {
      TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_CreateConnection() no bt device");
      my_closesocket(s);
      return PORT_FAILED;
    }
    if (const int again = Connect(s, to)) {
      TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_CreateConnection() connect 2 failed %d", again);
      my_closesocket(s);
      return PORT_FAILED;
    }
  }
  TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_CreateConnection() connected socket : 0x%x", static_cast<unsigned>(s));
  SOCKADDR_BTH local{};
  int length = sizeof local;
  UINT8 channel = scn;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) channel = static_cast<UINT8>(local.port & 0xFF);
  const PORT_HANDLE handle = allocate_handle(channel, p_bd_addr);
  if (!handle) {
    CloseConnecting(s);
    TracePrintf(TRACE_TYPE_ERROR, "*** RFCOMM_CreateConnection:client allocate_handle failed");
    return PORT_FAILED;
  }
  UINT32 generation = 0;
  FillBlock(handle, false, s, uuid, p_mgmt_cb, &generation);
  *p_handle = handle;
  TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_CreateConnection: creating thread for port_handle=%d s=%x", handle,
              static_cast<unsigned>(s));
  // Started last, since the thread uses the socket and callbacks already stored in the block. For
  // a client the reader itself makes management step 0, possibly before this call returns, which
  // is why the handle is handed out first. For a server port TakeConnection makes that step.
  if (!rfc_start_socket_reader(handle, generation, false, std::make_shared<std::atomic<bool>>(true))) {
    FreeBlock(handle);
    CloseConnecting(s);
    *p_handle = 0;
    return PORT_FAILED;
  }
  return PORT_SUCCESS;
}

}  // namespace

// The caller holds the port lock; the GKI lock is taken inside it, the same order as in
// rfc_socket_read and ConnectionEnded. Reversing the order anywhere could deadlock.
void rfc_free_rx_queue(tPORT_CB& cb) {
  GkiLockGuard gki;
  while (void* buffer = GKI_dequeue(&cb.rx_queue)) GKI_freebuf(buffer);
  cb.rx_queue = GKI_QUEUE{};
}

// Runs when the last reference goes, so a joiner holding its own can wait on the handle even after
// the block has dropped the reader. The handle is null if the thread could not be created.
tRFC_SOCKET_READER::~tRFC_SOCKET_READER() {
  if (thread) CloseHandle(thread);
}

// Call it without the port lock, which the reader may need in order to finish. A reader whose
// callback closes its own port arrives here on its own thread and would wait for itself, hence the
// id check. A timeout is only traced: the thread runs on, and the changed generation keeps it off
// the block's next port.
void rfc_join_reader(const std::shared_ptr<tRFC_SOCKET_READER>& reader) {
  if (!reader || reader->id == GetCurrentThreadId()) return;
  if (WaitForSingleObject(reader->thread, kReaderJoinMs) != WAIT_OBJECT_0)
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_RemoveConnection: a reader did not end");
}

// Returns the lowest matching handle, or 0. A skip of 0 excludes nothing. The lock is gone on
// return, so the answer can go stale; TakeConnection therefore checks the block again before
// storing a socket.
PORT_HANDLE find_server_port(UINT8 scn, PORT_HANDLE skip, bool without_socket) {
  std::lock_guard<std::mutex> guard(rfc_port_lock());
  for (PORT_HANDLE handle = PORT_FIRST_SOCKET_HANDLE; handle <= PORT_MAX_HANDLE; ++handle) {
    const tPORT_CB& cb = rfc_port_block(handle);
    if (handle == skip || !cb.in_use || !cb.is_server || cb.scn != scn) continue;
    if (without_socket && cb.socket != INVALID_SOCKET) continue;
    return handle;
  }
  return 0;
}

BOOL rfc_authorize(const BD_ADDR bd_addr, UINT8 service_id, DWORD timeout_ms) {
  // Loaded once, so that a hook removed between the test and the call cannot lead to a call
  // through null. With no hook the answer is a refusal, and TakeConnection closes the connection.
  const tRFC_AUTHORIZE authorize = g_authorize;
  return authorize ? authorize(bd_addr, service_id, timeout_ms) : FALSE;
}

bool rfc_suspending() { return g_suspending; }

int rfc_socket_create(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BYTE* p_bd_addr,
                      PORT_HANDLE* p_handle, tPORT_MGMT_CALLBACK p_mgmt_cb) {
  return is_server ? OpenServer(uuid, scn, p_bd_addr, p_handle, p_mgmt_cb)
                   : OpenClient(uuid, scn, mtu, p_bd_addr, p_handle, p_mgmt_cb);
}

// Socket and reader leave the block in the same locked step that raises the generation. A reader
// whose receive fails from then on finds itself outdated in ConnectionEnded and leaves the socket
// alone, so only one side closes it. A second removal finds the block unused and returns
// PORT_FAILED.
int rfc_socket_remove(PORT_HANDLE handle) {
  SOCKET s = INVALID_SOCKET;
  UINT8 scn = 0;
  std::shared_ptr<tRFC_SOCKET_READER> reader;
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    tPORT_CB& cb = rfc_port_block(handle);
    if (!cb.in_use) return PORT_FAILED;
    s = cb.socket;
    scn = cb.scn;
    reader = std::move(cb.socket_reader);
    ResetSocketBlock(cb);
  }
  if (rfc_trace_on(BT_TRACE_LEVEL_API))
    TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_RemoveConnection: before closesocket %x", static_cast<unsigned>(s));
  if (s != INVALID_SOCKET) {
    my_shutdown(s);
    my_closesocket(s);
  }
  // The reader ends on the closed socket before its block can serve another port.
  rfc_join_reader(reader);
  if (!find_server_port(scn, handle, false)) {
    TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_RemoveConnection: it is last port for scn %d", scn);
    kestra_rfc_scn_recreate(scn, kLastPortWaitMs);
  }
  return PORT_SUCCESS;
}

// Never waits for data: an empty queue gives PORT_SUCCESS with a length of 0. The queue is read as
// a byte stream, so buffer borders don't show. With max_len 100 and buffers of 60 and 80 bytes,
// the first is copied and freed, then 40 bytes of the second; it stays queued with offset 40 and
// len 40 for the next read.
int rfc_socket_read(PORT_HANDLE handle, BYTE* p_data, UINT16 max_len, UINT16* p_len) {
  std::lock_guard<std::mutex> guard(rfc_port_lock());
  tPORT_CB& cb = rfc_port_block(handle);
  if (!cb.in_use || cb.socket == INVALID_SOCKET) return PORT_BAD_HANDLE;
  UINT16 copied = 0;
  GkiLockGuard gki;
  while (copied < max_len) {
    // Only looks at the head, which stays queued until it is used up. The data begins right after
    // the header, where ReadLoop received it.
    auto* buffer = static_cast<BT_HDR*>(GKI_getfirst(&cb.rx_queue));
    if (!buffer) break;
    const BYTE* data = reinterpret_cast<const BYTE*>(buffer + 1) + buffer->offset;
    const UINT16 take = std::min<UINT16>(buffer->len, static_cast<UINT16>(max_len - copied));
    std::memcpy(p_data + copied, data, take);
    copied = static_cast<UINT16>(copied + take);
    if (take < buffer->len) {
      buffer->offset = static_cast<UINT16>(buffer->offset + take);
      buffer->len = static_cast<UINT16>(buffer->len - take);
    } else {
      GKI_freebuf(GKI_dequeue(&cb.rx_queue));
    }
  }
  *p_len = copied;
  return PORT_SUCCESS;
}

// Sends outside the port lock, because send may block and would hold up every other port. A
// partial send is still PORT_SUCCESS, so the caller must compare *p_len with len and send the
// rest. On failure *p_len is left untouched.
int rfc_socket_write(PORT_HANDLE handle, const BYTE* p_data, UINT16 len, UINT16* p_len) {
  SOCKET s = INVALID_SOCKET;
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    const tPORT_CB& cb = rfc_port_block(handle);
    if (!cb.in_use || cb.socket == INVALID_SOCKET) return PORT_BAD_HANDLE;
    s = cb.socket;
  }
  const int sent = send(s, reinterpret_cast<const char*>(p_data), len, 0);
  if (sent == SOCKET_ERROR) {
    TracePrintf(TRACE_TYPE_ERROR, "PORT_WriteData: send failed. err=0x%x", WSAGetLastError());
    return PORT_FAILED;
  }
  if (sent < len) TracePrintf(TRACE_TYPE_GENERIC, "PORT_WriteData tried %d written %d", len, sent);
  *p_len = static_cast<UINT16>(sent);
  tPORT_CALLBACK callback = nullptr;
  UINT32 events = 0;
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    tPORT_CB& cb = rfc_port_block(handle);
    // The port may have been closed or its block reused during the send. The bytes are then not
    // counted and no event is raised.
    if (cb.in_use && cb.socket == s) {
      cb.bytes_sent += static_cast<UINT32>(sent);
      callback = cb.p_callback;
      events = cb.event_mask & (PORT_EV_TXCHAR | PORT_EV_TXEMPTY);
    }
  }
  // Called after the lock is released, so the callback can use port functions that take it. Both
  // transmit events arrive in one call, cut down to those the mask enables.
  if (callback && events) callback(events, handle);
  return PORT_SUCCESS;
}

// The value stays until the next call replaces it, and all client opens on channel 255 share it,
// so set it before such an open.
void RFCOMM_SetServiceUuid(const GUID& uuid) {
  std::lock_guard<std::mutex> guard(g_storedLock);
  g_storedUuid = uuid;
}

void RFCOMM_SetAuthorizeHook(tRFC_AUTHORIZE hook) { g_authorize = hook; }
void RFCOMM_SetSuspending() { g_suspending = true; }
void RFCOMM_ClearSuspending() { g_suspending = false; }

// Shutting a socket down makes its reader's blocked recv return. bStackStopped must be set
// beforehand, or ReadLoop takes this for a lost connection and runs the callbacks. Sockets stay
// open in their blocks for the ports' closers, and the readers are not waited for.
void RFCOMM_EndSocketReaders() {
  // Under the port lock: a socket's closers take it out of its block under the lock before they
  // close it, so no socket here is closed (and its number reused) meanwhile.
  std::lock_guard<std::mutex> guard(rfc_port_lock());
  for (PORT_HANDLE handle = PORT_FIRST_SOCKET_HANDLE; handle <= PORT_MAX_HANDLE; ++handle) {
    const tPORT_CB& cb = rfc_port_block(handle);
    if (cb.in_use && cb.socket != INVALID_SOCKET) my_shutdown(cb.socket);
  }
}

// Lists connected client ports in handle order; connected server ports are left out. Any array may
// be null, and each one given needs room for all 20 socket ports. Entries line up across the
// arrays: clients at 22 and 25 with a server at 23 fill entries 0 and 1, and the result is 2.
int RFCOMM_GetConnectedPorts(GUID* p_uuids, BD_ADDR* p_addrs, UINT8* p_com_ports) {
  std::lock_guard<std::mutex> guard(rfc_port_lock());
  int count = 0;
  for (PORT_HANDLE handle = PORT_FIRST_SOCKET_HANDLE; handle <= PORT_MAX_HANDLE; ++handle) {
    const tPORT_CB& cb = rfc_port_block(handle);
    if (!cb.in_use || !cb.handle || cb.socket == INVALID_SOCKET || cb.is_server) continue;
    if (p_uuids) p_uuids[count] = cb.service_uuid;
    if (p_addrs) std::memcpy(p_addrs[count], cb.bd_addr, 6);
    if (p_com_ports) p_com_ports[count] = cb.com_port;
    ++count;
  }
  return count;
}

}  // namespace tarnwell
