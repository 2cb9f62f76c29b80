// The socket half of the port layer (Windows-stack mode): the table of server channels with their
// listening sockets and listen threads, the traced socket wrappers, and the steps that the port
// operations hand socket ports (handles 21 to 40) to.
#pragma once

#include <atomic>
#include <memory>
#include <type_traits>

#include "platform/kernel/handles.h"
#include "platform/net/winsock.h"
#include "tarnwell/stack/port_blocks.h"

namespace tarnwell {

static_assert(std::is_same_v<SOCKET, RFC_SOCKET> && INVALID_SOCKET == RFC_NO_SOCKET);

inline constexpr PORT_HANDLE PORT_FIRST_SOCKET_HANDLE = 21;
inline constexpr int RFC_MAX_SCN_ENTRIES = 31;
inline constexpr UINT8 RFC_SCN_NONE = 255;
inline constexpr UINT16 RFC_DEFAULT_SOCKET_MTU = 1007;

// Traced wrappers; shutdown always ends both directions, and closing the watched object-push
// socket forgets it.
SOCKET my_socket();
int my_closesocket(SOCKET s);
int my_shutdown(SOCKET s);

// The server channel table (each operation holds the table's lock, and lets it go while it waits
// for a listen thread).
UINT8 kestra_rfc_scn_alloc(const GUID* p_service, const char* p_name);
int kestra_rfc_scn_find(UINT8 scn);
// A service whose security asks for authentication has it (and encryption) set on the SCN's
// socket before the socket listens, so that no peer is taken plain; INVALID_SOCKET when the
// options could not be set.
SOCKET kestra_rfc_scn_listen(UINT8 scn);
// wait_ms 0: called by the SCN's own listen thread, which stays the entry's.
BOOL kestra_rfc_scn_recreate(UINT8 scn, DWORD wait_ms);
void kestra_rfc_scn_free(UINT8 scn, DWORD wait_ms);
// The listening socket of an SCN, INVALID_SOCKET when it has none.
SOCKET kestra_rfc_scn_socket(UINT8 scn);

// What a listen thread shares with whoever stops it: it ends at its next look at the flag, or
// when its listening socket is closed under it.
struct tRFC_LISTEN_THREAD {
  ~tRFC_LISTEN_THREAD() {
    if (thread) CloseHandle(thread);
  }
  HANDLE thread = nullptr;
  std::atomic<bool> stop{false};
  UINT8 scn = 0;
};
// Hands the SCN's entry its listen thread; false when the SCN has no entry.
bool kestra_rfc_scn_set_thread(UINT8 scn, std::shared_ptr<tRFC_LISTEN_THREAD> thread);
// Asks the thread to stop and waits for it up to wait_ms; a thread that is still waiting for an
// object push to end stops at its next look at the flag. Nothing for null or 0 ms.
void kestra_rfc_scn_wait_thread_stop(const std::shared_ptr<tRFC_LISTEN_THREAD>& thread, DWORD wait_ms);

// The watched object-push listening socket and whether security was switched on for it.
SOCKET rfc_watched_socket();
void rfc_watch_socket(SOCKET s);
bool rfc_security_applied();
void rfc_clear_security_applied();
bool rfc_suspending();

// A socket port's reader thread. Each thread that must see it end holds a share (the port's
// block, the port's closer, the listen thread that gives the port its next connection), so that
// all of them can wait for it; the handle is closed with the last share.
struct tRFC_SOCKET_READER {
  HANDLE thread = nullptr;
  DWORD id = 0;
  tRFC_SOCKET_READER() = default;
  tRFC_SOCKET_READER(const tRFC_SOCKET_READER&) = delete;
  tRFC_SOCKET_READER& operator=(const tRFC_SOCKET_READER&) = delete;
  ~tRFC_SOCKET_READER();
};

// The reader of a connected socket port; its running flag is cleared when it ends. It is made and
// recorded in the block under the port lock, so that a close either comes first (no reader is
// made: false) or finds it there. False too when no thread could be made.
bool rfc_start_socket_reader(PORT_HANDLE handle, UINT32 generation, bool server,
                             std::shared_ptr<std::atomic<bool>> running);
// Waits for a socket port's reader to end (not when it is the calling thread), a limited time.
// Nothing for null.
void rfc_join_reader(const std::shared_ptr<tRFC_SOCKET_READER>& reader);
// The listen thread of an SCN; null when none could be made.
std::shared_ptr<tRFC_LISTEN_THREAD> rfc_start_listen_thread(UINT8 scn);
// Frees the buffers of a block's receive queue (port lock held).
void rfc_free_rx_queue(tPORT_CB& cb);
// A server port of the SCN in use, other than skip; with without_socket only one that has no
// connection. 0 when none.
PORT_HANDLE find_server_port(UINT8 scn, PORT_HANDLE skip, bool without_socket);
// Authorisation asked of the security callbacks for an incoming connection.
BOOL rfc_authorize(const BD_ADDR bd_addr, UINT8 service_id, DWORD timeout_ms);

// The port operations' socket forms.
int rfc_socket_create(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, const BYTE* p_bd_addr,
                      PORT_HANDLE* p_handle, tPORT_MGMT_CALLBACK p_mgmt_cb);
int rfc_socket_remove(PORT_HANDLE handle);
int rfc_socket_read(PORT_HANDLE handle, BYTE* p_data, UINT16 max_len, UINT16* p_len);
int rfc_socket_write(PORT_HANDLE handle, const BYTE* p_data, UINT16 len, UINT16* p_len);

}  // namespace tarnwell
