// Server channels of the Windows-stack form: each SCN is a socket bound to the channel that the
// radio gave it, listening once a server port opens on it, with one listen thread. The table
// keeps the socket; the SCN is read back from the socket's bound address. Also the traced socket
// wrappers and the object-push socket whose security follows the peer's pairing.
#include <cstring>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/waits.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_sockets.h"

namespace tarnwell {

namespace {

constexpr int kBindAttempts = 10;
constexpr DWORD kBindPauseMs = 200;
constexpr int kListenBacklog = 3;
constexpr UINT16 kServiceAuthenticates = 0x02;  // level bit of the SCN's security record

struct ScnEntry {
  SOCKET socket = INVALID_SOCKET;
  BOOL listening = FALSE;
  bool remaking = false;  // a new socket is being made in place of the old one
  std::shared_ptr<tRFC_LISTEN_THREAD> thread;
};

struct ScnTable {
  std::mutex lock;
  ScnEntry entries[RFC_MAX_SCN_ENTRIES];
};

ScnTable& Table() {
  static ScnTable* table = new ScnTable;  // lives for the process: listen threads may outlast statics
  return *table;
}

std::atomic<SOCKET> g_watched{INVALID_SOCKET};
std::atomic<bool> g_securityApplied{false};

bool Traced(TRACE_LEVEL level) { return rfc_trace_on(level); }

int BindTo(SOCKET s, ULONG port) {
  SOCKADDR_BTH address{};
  address.addressFamily = AF_DURIDODOD;
  address.port = port;
  return bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// The channel a socket is bound to; false when it cannot be read.
bool BoundChannel(SOCKET s, ULONG* channel, int* error) {
  SOCKADDR_BTH address{};
  int length = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = WSAGetLastError();
    return false;
  }
  *channel = address.port;
  return true;
}

// Binds up to kBindAttempts times, kBindPauseMs apart; false when every attempt failed.
bool BindWithRetry(SOCKET s, ULONG port, const char* failureTrace) {
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    if (BindTo(s, port) == 0) return true;
    TracePrintf(TRACE_TYPE_ERROR, failureTrace, attempt, WSAGetLastError());
    if (attempt + 1 < kBindAttempts) Sleep(kBindPauseMs);
  }
  return false;
}

// The entry of an SCN (table lock held); -1 when absent.
int FindLocked(ScnTable& table, UINT8 scn) {
  for (int i = 0; i < RFC_MAX_SCN_ENTRIES; ++i) {
    const SOCKET s = table.entries[i].socket;
    if (s == INVALID_SOCKET || table.entries[i].remaking) continue;
    ULONG channel = 0;
    int error = 0;
    if (!BoundChannel(s, &channel, &error)) {
      TracePrintf(TRACE_TYPE_ERROR, "kestra_rfc_scn_find: getsockname failed. scn=%d socket=0x%x err=%d", scn,
                  static_cast<unsigned>(s), error);
      continue;
    }
    if ((channel & 0xFF) == scn) return i;
  }
  return -1;
}

// Releases an entry (table lock held): its socket closed, its thread handed back for waiting.
std::shared_ptr<tRFC_LISTEN_THREAD> ReleaseLocked(ScnEntry& entry) {
  const SOCKET s = entry.socket;
  entry.socket = INVALID_SOCKET;
  entry.listening = FALSE;
  entry.remaking = false;
  if (s != INVALID_SOCKET) {
    my_shutdown(s);
    my_closesocket(s);
  }
  auto thread = std::move(entry.thread);
  entry.thread.reset();
  if (thread) thread->stop = true;
  return thread;
}

bool SetSecurityOptions(SOCKET s) {
  const ULONG on = 1;
  return setsockopt(s, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
         setsockopt(s, SOL_RFCOMM, SO_BTH_ENCRYPT, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

// Authentication and encryption on a socket about to listen, when the SCN's service asks for
// authentication; false when the options could not be set.
bool SecureForService(UINT8 scn, SOCKET s) {
  UINT16 level = 0;
  UINT8 serviceId = 0;
  if (!BTM_ReadScnSecurity(scn, &level, &serviceId) || !(level & kServiceAuthenticates)) return true;
  return SetSecurityOptions(s);
}

}  // namespace

SOCKET my_socket() {
  const SOCKET s = socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (Traced(BT_TRACE_LEVEL_EVENT)) TracePrintf(TRACE_TYPE_GENERIC, "my_socket: %x", static_cast<unsigned>(s));
  return s;
}

int my_closesocket(SOCKET s) {
  if (Traced(BT_TRACE_LEVEL_EVENT))
    TracePrintf(TRACE_TYPE_GENERIC, "my_closesocket: %x, SocketToWatch: %x", static_cast<unsigned>(s),
                static_cast<unsigned>(g_watched.load()));
  SOCKET watched = s;
  if (g_watched.compare_exchange_strong(watched, INVALID_SOCKET)) g_securityApplied = false;
  return closesocket(s);
}

int my_shutdown(SOCKET s) {
  if (Traced(BT_TRACE_LEVEL_EVENT)) TracePrintf(TRACE_TYPE_GENERIC, "my_shutdown: %x", static_cast<unsigned>(s));
  return shutdown(s, SD_BOTH);
}

SOCKET rfc_watched_socket() { return g_watched; }
void rfc_watch_socket(SOCKET s) { g_watched = s; }
bool rfc_security_applied() { return g_securityApplied; }
void rfc_clear_security_applied() { g_securityApplied = false; }

void RFCOMMUpdateSocketSecurity(const BD_ADDR bd_addr) {
  const SOCKET s = g_watched;
  if (s == INVALID_SOCKET || MsCheckDevicePaired(bd_addr) != ERROR_SUCCESS) return;
  const ULONG on = 1;
  if (setsockopt(s, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMMUpdateSocketSecurity: failed  to authenticate OPP connection. err:%d",
                WSAGetLastError());
    return;
  }
  if (setsockopt(s, SOL_RFCOMM, SO_BTH_ENCRYPT, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMMUpdateSocketSecurity: failed  to encrypt OPP connection. err:%d",
                WSAGetLastError());
    return;
  }
  g_securityApplied = true;
  if (Traced(BT_TRACE_LEVEL_DEBUG))
    TracePrintf(TRACE_TYPE_GENERIC, "RFCOMMUpdateSocketSecurity: authentication and encryption are set");
}

UINT8 kestra_rfc_scn_alloc(const GUID*, const char*) {
  // The device notifications tell of incoming RFCOMM sessions from here on.
  MsSetSocketSecurityHook(&RFCOMMUpdateSocketSecurity);
  ScnTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  int free = -1;
  for (int i = 0; i < RFC_MAX_SCN_ENTRIES && free < 0; ++i)
    if (table.entries[i].socket == INVALID_SOCKET) free = i;
  if (free < 0) {
    TracePrintf(TRACE_TYPE_ERROR, "kestra_rfc_scn_alloc: too many allocated SCNs");
    return RFC_SCN_NONE;
  }
  const SOCKET s = my_socket();
  if (s == INVALID_SOCKET) return RFC_SCN_NONE;
  ULONG channel = 0;
  int error = 0;
  if (!BindWithRetry(s, BT_PORT_ANY, "kestra_rfc_scn_alloc: bind %d failed %d") ||
      !BoundChannel(s, &channel, &error)) {
    my_closesocket(s);
    return RFC_SCN_NONE;
  }
  ScnEntry& entry = table.entries[free];
  entry = ScnEntry{};
  entry.socket = s;
  const UINT8 scn = static_cast<UINT8>(channel & 0xFF);
  if (Traced(BT_TRACE_LEVEL_EVENT))
    TracePrintf(TRACE_TYPE_GENERIC, "kestra_rfc_scn_alloc: SCN %d allocated successfully for socket 0x%x", scn,
                static_cast<unsigned>(s));
  return scn;
}

int kestra_rfc_scn_find(UINT8 scn) {
  ScnTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return FindLocked(table, scn);
}

SOCKET kestra_rfc_scn_socket(UINT8 scn) {
  ScnTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const int index = FindLocked(table, scn);
  return index < 0 ? INVALID_SOCKET : table.entries[index].socket;
}

SOCKET kestra_rfc_scn_listen(UINT8 scn) {
  ScnTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const int index = FindLocked(table, scn);
  if (index < 0) {
    TracePrintf(TRACE_TYPE_ERROR, "kestra_rfc_scn_listen: socket is not found for SCN %d", scn);
    return INVALID_SOCKET;
  }
  ScnEntry& entry = table.entries[index];
  if (entry.listening) {
    if (Traced(BT_TRACE_LEVEL_EVENT))
      TracePrintf(TRACE_TYPE_GENERIC, "kestra_rfc_scn_listen listening on scn %d already", scn);
    return entry.socket;
  }
  if (!SecureForService(scn, entry.socket)) {
    TracePrintf(TRACE_TYPE_ERROR, "MSRfcServerListenThread: setsockopt failed for scn %d. err=%d", scn,
                WSAGetLastError());
    return INVALID_SOCKET;
  }
  if (listen(entry.socket, kListenBacklog) != 0) {
    TracePrintf(TRACE_TYPE_ERROR, "kestra_rfc_scn_listen: getsockname failed %d", WSAGetLastError());
    return INVALID_SOCKET;
  }
  entry.listening = TRUE;
  return entry.socket;
}

bool kestra_rfc_scn_set_thread(UINT8 scn, std::shared_ptr<tRFC_LISTEN_THREAD> thread) {
  ScnTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const int index = FindLocked(table, scn);
  if (index < 0) return false;
  table.entries[index].thread = std::move(thread);
  return true;
}

BOOL kestra_rfc_scn_recreate(UINT8 scn, DWORD wait_ms) {
  ScnTable& table = Table();
  int index = -1;
  std::shared_ptr<tRFC_LISTEN_THREAD> thread;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    index = FindLocked(table, scn);
    if (index < 0) return FALSE;
    ScnEntry& entry = table.entries[index];
    const SOCKET old = entry.socket;
    my_shutdown(old);
    my_closesocket(old);
    entry.listening = FALSE;
    // Without a wait the caller is the listen thread itself, which goes on with the new socket.
    if (wait_ms) {
      thread = std::move(entry.thread);
      entry.thread.reset();
      if (thread) thread->stop = true;
    }
    // The entry stays taken while its new socket is made, and no search finds it meanwhile.
    entry.socket = my_socket();
    entry.remaking = true;
  }
  // The listen thread ends on its closed socket; it needs the table to do so, so it is not held.
  kestra_rfc_scn_wait_thread_stop(thread, wait_ms);
  std::lock_guard<std::mutex> guard(table.lock);
  ScnEntry& entry = table.entries[index];
  entry.remaking = false;
  if (entry.socket == INVALID_SOCKET) return FALSE;
  if (rfc_suspending()) {
    TracePrintf(TRACE_TYPE_GENERIC, "kestra_rfc_scn_recreate: suspending");
    ReleaseLocked(entry);
    return FALSE;
  }
  if (!BindWithRetry(entry.socket, scn, "kestra_rfc_scn_recreate: bind %d failed %d")) {
    ReleaseLocked(entry);
    return FALSE;
  }
  TracePrintf(TRACE_TYPE_GENERIC, "kestra_rfc_scn_recreate: socket 0x%x recreated successfully for SCN %d",
              static_cast<unsigned>(entry.socket), scn);
  return TRUE;
}

void kestra_rfc_scn_free(UINT8 scn, DWORD wait_ms) {
  ScnTable& table = Table();
  std::shared_ptr<tRFC_LISTEN_THREAD> thread;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    const int index = FindLocked(table, scn);
    if (index < 0) {
      TracePrintf(TRACE_TYPE_ERROR, "kestra_rfc_scn_free: socket is not found for SCN %d", scn);
      return;
    }
    const SOCKET s = table.entries[index].socket;
    thread = ReleaseLocked(table.entries[index]);
    if (Traced(BT_TRACE_LEVEL_EVENT))
      TracePrintf(TRACE_TYPE_GENERIC, "kestra_rfc_scn_free: socket 0x%x is released successfully for SCN %d",
                  static_cast<unsigned>(s), scn);
  }
  kestra_rfc_scn_wait_thread_stop(thread, wait_ms);
}

void kestra_rfc_scn_wait_thread_stop(const std::shared_ptr<tRFC_LISTEN_THREAD>& thread, DWORD wait_ms) {
  if (!thread || !thread->thread || wait_ms == 0) return;
  thread->stop = true;
  // A thread that does not end in time is left to end by itself: it touches nothing but its own
  // record once it sees the flag.
  WaitForSingleObject(thread->thread, wait_ms);
}

}  // namespace tarnwell
