// The threads of the Windows-stack form: a reader per connected socket port, which receives
// straight into GKI buffers queued for PORT_ReadData, and a listen thread per server channel,
// which takes connections for the channel's server ports and switches the object-push socket's
// security with the peer's pairing.
#include <cstring>
#include <utility>

#include "platform/base/clock.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/gki_tasks.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_sockets.h"

namespace tarnwell {

namespace {

constexpr UINT8 kReceivePool = 3;
constexpr UINT8 kObjectPushSecurityId = 5;
constexpr UINT16 kLevelAuthorize = 0x01;
constexpr UINT16 kLevelAuthenticate = 0x02;
constexpr DWORD kAuthorizeMs = 30000;
constexpr DWORD kPushEndWaitMs = 600000;
constexpr DWORD kPushEndPollMs = 1000;

struct SocketReaderArgs {
  PORT_HANDLE handle;
  UINT32 generation;
  bool server;
  SOCKET socket;
  std::shared_ptr<std::atomic<bool>> running;
};

// Whether the block still belongs to the connection this reader was started for (port lock held).
bool CurrentLocked(const tPORT_CB& cb, UINT32 generation) { return cb.in_use && cb.generation == generation; }

// A failed receive: the connection is over. Nothing happens when the port was closed meanwhile
// (its closer has the socket).
void ConnectionEnded(const SocketReaderArgs& args) {
  tPORT_CALLBACK callback = nullptr;
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    tPORT_CB& cb = rfc_port_block(args.handle);
    if (!CurrentLocked(cb, args.generation) || cb.socket != args.socket) return;
    cb.socket = INVALID_SOCKET;  // taken: this reader closes it
    if (args.server) {
      GkiLockGuard gki;
      while (void* buffer = GKI_dequeue(&cb.rx_queue)) {
        TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerReadThread: read failed. delete sent block");
        GKI_freebuf(buffer);
      }
    }
    if (cb.event_mask & PORT_EV_CONNECT_ERR) callback = cb.p_callback;
  }
  if (callback) callback(PORT_EV_CONNECT_ERR, args.handle);
  port_mgmt_step(19, args.handle);
  my_closesocket(args.socket);
  if (args.server) {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    tPORT_CB& cb = rfc_port_block(args.handle);
    if (CurrentLocked(cb, args.generation)) cb.com_port = 0;
  }
}

void ReadLoop(const SocketReaderArgs& args, UINT16 size) {
  const char* name = args.server ? "MSRfcServerReadThread" : "MSRfcReadThread";
  while (!bStackStopped) {
    auto* buffer = static_cast<BT_HDR*>(GKI_getpoolbuf(kReceivePool));
    if (!buffer) {
      TracePrintf(TRACE_TYPE_ERROR, "%s: GKI_getpoolbuf 2 failed. port_handle=%d", name, args.handle);
      return;
    }
    auto* data = reinterpret_cast<BYTE*>(buffer + 1);
    const int got = recv(args.socket, reinterpret_cast<char*>(data), size, 0);
    if (got <= 0 && bStackStopped) {
      // Woken by the stack's stop (RFCOMM_EndSocketReaders): no more callbacks, the BTU task they
      // post to is going away; the port's closer still has the socket.
      GKI_freebuf(buffer);
      return;
    }
    if (got <= 0) {
      GKI_freebuf(buffer);
      TracePrintf(TRACE_TYPE_GENERIC, "%s:read failed %d port_handle=%d", name, got < 0 ? WSAGetLastError() : 0,
                  args.handle);
      ConnectionEnded(args);
      return;
    }
    // Only the length: the data may be anything, credentials included.
    if (args.server && rfc_trace_on(BT_TRACE_LEVEL_EVENT))
      TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerReadThread: port_handle=%d recv %4d bytes", args.handle, got);
    tPORT_CALLBACK callback = nullptr;
    {
      std::lock_guard<std::mutex> guard(rfc_port_lock());
      tPORT_CB& cb = rfc_port_block(args.handle);
      if (!CurrentLocked(cb, args.generation)) {
        GKI_freebuf(buffer);
        return;
      }
      cb.bytes_received += static_cast<UINT32>(got);
      buffer->offset = 0;
      buffer->len = static_cast<UINT16>(got);
      GKI_enqueue(&cb.rx_queue, buffer);
      if (cb.event_mask & PORT_EV_RXCHAR) callback = cb.p_callback;
    }
    if (callback) callback(PORT_EV_RXCHAR, args.handle);
  }
}

DWORD SocketReadThread(LPVOID param) {
  std::unique_ptr<SocketReaderArgs> args(static_cast<SocketReaderArgs*>(param));
  const char* name = args->server ? "MSRfcServerReadThread" : "MSRfcReadThread";
  // Where the stack driver is installed the reader holds a handle of its own to it.
  HANDLE device = INVALID_HANDLE_VALUE;
  if (BTM_IsKernelDriverPresent() && (device = KestraOpen()) == INVALID_HANDLE_VALUE) {
    TracePrintf(TRACE_TYPE_ERROR, "%s: Unable to open KESTRA device... port_handle=%d", name, args->handle);
    // Nobody would read the connection: it ends, and its port hears so.
    ConnectionEnded(*args);
  } else if (void* probe = GKI_getpoolbuf(kReceivePool)) {
    // The receive size: one buffer of the pool, less the message header.
    const UINT16 size = static_cast<UINT16>(GKI_get_buf_size(probe) - sizeof(BT_HDR));
    GKI_freebuf(probe);
    if (!args->server) port_mgmt_step(0, args->handle);
    {
      std::lock_guard<std::mutex> guard(rfc_port_lock());
      tPORT_CB& cb = rfc_port_block(args->handle);
      if (CurrentLocked(cb, args->generation)) {
        cb.bytes_sent = cb.bytes_received = 0;
        cb.connect_tick = GetTickCount();
      }
    }
    ReadLoop(*args, size);
  } else {
    TracePrintf(TRACE_TYPE_ERROR, "%s: GKI_getpoolbuffailed. port_handle=%d", name, args->handle);
  }
  if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  *args->running = false;
  rfc_reader_ended();
  return 0;
}

// Audio services take connections only from devices whose matching service the Windows stack
// has installed.
bool AudioPeerAllowed(const BD_ADDR peer, DWORD service) {
  GUID first{}, second{};
  if (service == 0x1108 || service == 0x111E) {
    BtUuidFromShort(0x1112, &first);
    BtUuidFromShort(0x111F, &second);
  } else if (service == 0x1112 || service == 0x111F) {
    BtUuidFromShort(0x1108, &first);
    BtUuidFromShort(0x111E, &second);
  } else {
    return true;
  }
  return MsGetInstalledServiceFlags(peer, &first, &second, nullptr) != 0;
}

// Waits until the reader ends (false: the wait limit passed, or the thread is to stop).
bool WaitForReaderEnd(const std::shared_ptr<std::atomic<bool>>& running, const tRFC_LISTEN_THREAD& state,
                      bool* stopped) {
  for (DWORD waited = 0; running && *running; waited += kPushEndPollMs) {
    if (bStackStopped || state.stop) {
      *stopped = true;
      return false;
    }
    if (waited >= kPushEndWaitMs) return false;
    Sleep(kPushEndPollMs);
  }
  return true;
}

// One accepted connection handed to a server port of the SCN, or closed.
void TakeConnection(UINT8 scn, SOCKET taken, const SOCKADDR_BTH& from, UINT16 level, UINT8 serviceId,
                    std::shared_ptr<std::atomic<bool>>* lastReader) {
  const PORT_HANDLE port = find_server_port(scn, 0, true);
  if (!port) {
    TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerListenThread: no available port for scn %d", scn);
    my_closesocket(taken);
    return;
  }
  BD_ADDR peer;
  MsValueToBdAddr(from.btAddr, peer);
  DWORD service = 0;
  UINT32 generation = 0;  // the port found: its block may serve another port once the user answers
  std::shared_ptr<tRFC_SOCKET_READER> lastConnection;
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    tPORT_CB& cb = rfc_port_block(port);
    std::memcpy(cb.bd_addr, peer, sizeof peer);
    service = BtUuidToShort(cb.service_uuid);
    generation = cb.generation;
    lastConnection = cb.socket_reader;
  }
  // The reader of the port's last connection may still be finishing: it ends before the port takes
  // this one. It stays in the block meanwhile, so that a close of the port waits for it too.
  rfc_join_reader(lastConnection);
  lastConnection.reset();
  if (!AudioPeerAllowed(peer, service)) {
    TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerListenThread: reject audio connection uuid=0x%x", service);
    my_closesocket(taken);
    return;
  }
  if ((level & kLevelAuthorize) && !rfc_authorize(peer, serviceId, kAuthorizeMs)) {
    TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerListenThread: Authorization failed for scn %d", scn);
    my_closesocket(taken);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    tPORT_CB& cb = rfc_port_block(port);
    // Closed, or taken, meanwhile: a connection admitted for this port goes to no other.
    if (!CurrentLocked(cb, generation) || cb.socket != INVALID_SOCKET) {
      my_closesocket(taken);
      return;
    }
    cb.socket = taken;
  }
  // The port hears of its connection before its first data.
  port_mgmt_step(0, port);
  auto running = std::make_shared<std::atomic<bool>>(true);
  if (!rfc_start_socket_reader(port, generation, true, running)) {
    bool ours = false;
    {
      std::lock_guard<std::mutex> guard(rfc_port_lock());
      tPORT_CB& cb = rfc_port_block(port);
      if (CurrentLocked(cb, generation) && cb.socket == taken) {
        cb.socket = INVALID_SOCKET;
        ours = true;
      }
    }
    // Closed meanwhile: the closer has closed the connection, and the block may serve another port.
    if (!ours) return;
    my_closesocket(taken);
    port_mgmt_step(19, port);
    return;
  }
  *lastReader = running;
}

void ListenLoop(tRFC_LISTEN_THREAD& state) {
  const UINT8 scn = state.scn;
  UINT16 level = 0;
  UINT8 serviceId = 0;
  if (!BTM_ReadScnSecurity(scn, &level, &serviceId))
    TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerListenThread: btm_get_security_flags_of_server_scn failed. scn=%d",
                scn);
  // Object push from paired devices is authenticated only when the service itself asks for no
  // authentication; a service that asks for it has it for every peer.
  const bool followPairing = serviceId == kObjectPushSecurityId && !(level & kLevelAuthenticate);
  if (followPairing) {
    rfc_watch_socket(kestra_rfc_scn_socket(scn));
    rfc_clear_security_applied();
  }
  bool applied = false;
  std::shared_ptr<std::atomic<bool>> lastReader;
  while (!bStackStopped && !state.stop) {
    SOCKET listening = kestra_rfc_scn_socket(scn);
    if (listening == INVALID_SOCKET) {
      TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerListenThread: no listenning socket for scn %d", scn);
      return;
    }
    if (followPairing) {
      const bool now = rfc_watched_socket() == listening && rfc_security_applied();
      if (now != applied)
        TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerListenThread: security has been changed for scn %d", scn);
      applied = now;
      if (applied) {
        bool stopped = false;
        if (WaitForReaderEnd(lastReader, state, &stopped)) {
          // The authenticated push is over: the socket listens plain again.
          if (!kestra_rfc_scn_recreate(scn, 0)) return;
          listening = kestra_rfc_scn_listen(scn);
          if (listening == INVALID_SOCKET) return;
          rfc_watch_socket(listening);
          rfc_clear_security_applied();
          applied = false;
          TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerListenThread: security reset successfully for scn %d", scn);
        } else if (stopped) {
          return;
        } else {
          TracePrintf(TRACE_TYPE_GENERIC,
                      "MSRfcServerListenThread: timeout of waiting when receiving thread exits. scn=%d", scn);
        }
      }
    }
    // A service that asks for authentication has it set on the socket before it listened
    // (kestra_rfc_scn_listen).
    SOCKADDR_BTH from{};
    int length = sizeof from;
    const SOCKET taken = accept(listening, reinterpret_cast<sockaddr*>(&from), &length);
    if (taken == INVALID_SOCKET) return;
    if (bStackStopped || state.stop) {
      my_closesocket(taken);
      return;
    }
    TakeConnection(scn, taken, from, level, serviceId, &lastReader);
  }
}

DWORD ListenThread(LPVOID param) {
  std::unique_ptr<std::shared_ptr<tRFC_LISTEN_THREAD>> held(static_cast<std::shared_ptr<tRFC_LISTEN_THREAD>*>(param));
  const std::shared_ptr<tRFC_LISTEN_THREAD> state = *held;
  ListenLoop(*state);
  if (rfc_trace_on(BT_TRACE_LEVEL_EVENT))
    TracePrintf(TRACE_TYPE_GENERIC, "MSRfcServerListenThread: exit for scn %d", state->scn);
  return 0;
}

}  // namespace

bool rfc_start_socket_reader(PORT_HANDLE handle, UINT32 generation, bool server,
                             std::shared_ptr<std::atomic<bool>> running) {
  std::shared_ptr<tRFC_SOCKET_READER> previous;
  {
    // The new thread takes the lock only once it runs; making it needs nothing the lock guards.
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    tPORT_CB& cb = rfc_port_block(handle);
    if (!CurrentLocked(cb, generation)) return false;
    auto reader = std::make_shared<tRFC_SOCKET_READER>();
    auto* args = new SocketReaderArgs{handle, generation, server, cb.socket, std::move(running)};
    rfc_reader_started();
    reader->thread = CreateThread(nullptr, 0, SocketReadThread, args, 0, &reader->id);
    if (!reader->thread) {
      delete args;
      rfc_reader_ended();
      return false;
    }
    previous = std::exchange(cb.socket_reader, std::move(reader));
  }
  rfc_join_reader(previous);  // the previous connection's, ended with it
  return true;
}

std::shared_ptr<tRFC_LISTEN_THREAD> rfc_start_listen_thread(UINT8 scn) {
  auto state = std::make_shared<tRFC_LISTEN_THREAD>();
  state->scn = scn;
  auto* param = new std::shared_ptr<tRFC_LISTEN_THREAD>(state);
  HANDLE thread = CreateThread(nullptr, 0, ListenThread, param, 0, nullptr);
  if (!thread) {
    delete param;
    return nullptr;
  }
  state->thread = thread;
  return state;
}

}  // namespace tarnwell
