#include "tarnwell/stack/obex/port_loopback.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

namespace tarnwell {
namespace {

struct Port {
  bool in_use = false;
  bool server = false;
  UINT8 scn = 0;
  BYTE remote[6] = {};
  PORT_HANDLE peer = 0;
  std::deque<BYTE> rx;
  tPORT_CALLBACK callback = nullptr;
  UINT32 mask = 0xFFFFFFFF;
  bool blocked = false;  // a write stopped short; tell when there is room again
  bool withholding = false;  // credits withheld: the peer may send `credits` bytes more
  UINT32 credits = 0;
  UINT32 sent = 0;
  UINT32 received = 0;
};

struct Event {
  tPORT_CALLBACK callback;
  UINT32 code;
  PORT_HANDLE handle;
};

std::mutex g_mutex;
Port g_ports[PORT_MAX_HANDLE + 1];
UINT32 g_window = 0;
bool g_refuse = false;
UINT8 g_next_scn = 1;

Port* Get(PORT_HANDLE h) { return h >= 1 && h <= PORT_MAX_HANDLE && g_ports[h].in_use ? &g_ports[h] : nullptr; }

// Whether the port's peer may send into it again.
bool HasRoom(const Port& p) {
  return (g_window == 0 || p.rx.size() < g_window) && (!p.withholding || p.credits > 0);
}

// Events are raised after the lock is let go: the callbacks post messages.
class Pending {
 public:
  void Add(PORT_HANDLE h, UINT32 code) {
    Port* p = Get(h);
    if (p != nullptr && p->callback != nullptr && (code & p->mask) != 0) events_.push_back({p->callback, code & p->mask, h});
  }
  void Fire() {
    for (const Event& e : events_) e.callback(e.code, e.handle);
    events_.clear();
  }

 private:
  std::vector<Event> events_;
};

void Unlink(PORT_HANDLE h, Pending& pending) {
  Port* p = Get(h);
  if (p == nullptr || p->peer == 0) return;
  Port* q = Get(p->peer);
  const PORT_HANDLE other = p->peer;
  p->peer = 0;
  p->rx.clear();
  p->blocked = false;
  if (q != nullptr) {
    q->peer = 0;
    q->rx.clear();
    q->blocked = false;
    pending.Add(other, PORT_EV_CONNECT_ERR);
  }
}

}  // namespace

namespace port_loopback {

void Reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& p : g_ports) p = Port{};
  g_window = 0;
  g_refuse = false;
  g_next_scn = 1;
}

void SetWindow(UINT32 bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_window = bytes;
}

void WithholdCredits(PORT_HANDLE receiver, UINT32 bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Port* p = Get(receiver);
  if (p == nullptr) return;
  p->withholding = true;
  p->credits = bytes;
}

void ReleaseCredits(PORT_HANDLE receiver) {
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Port* p = Get(receiver);
    if (p == nullptr) return;
    p->withholding = false;
    Port* w = Get(p->peer);
    if (w != nullptr && w->blocked && HasRoom(*p)) {
      w->blocked = false;
      pending.Add(p->peer, PORT_EV_TXEMPTY | PORT_EV_FC | PORT_EV_FCS);
    }
  }
  pending.Fire();
}

void RefuseConnections(bool refuse) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_refuse = refuse;
}

void DropLink(PORT_HANDLE handle) {
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Port* p = Get(handle);
    if (p == nullptr || p->peer == 0) return;
    const PORT_HANDLE other = p->peer;
    Unlink(handle, pending);
    pending.Add(handle, PORT_EV_CONNECT_ERR);
    (void)other;
  }
  pending.Fire();
}

PORT_HANDLE PeerOf(PORT_HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Port* p = Get(handle);
  return p != nullptr ? p->peer : 0;
}

int OpenPorts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(std::count_if(std::begin(g_ports), std::end(g_ports), [](const Port& p) { return p.in_use; }));
}

}  // namespace port_loopback

int RFCOMM_CreateConnection(UINT16, UINT8 scn, BOOLEAN is_server, UINT16, const BYTE* p_bd_addr, PORT_HANDLE* p_handle,
                            tPORT_MGMT_CALLBACK) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (p_handle == nullptr) return PORT_FAILED;
  PORT_HANDLE listener = 0;
  if (!is_server) {
    if (g_refuse) return PORT_FAILED;
    for (PORT_HANDLE h = 1; h <= PORT_MAX_HANDLE && listener == 0; ++h)
      if (g_ports[h].in_use && g_ports[h].server && g_ports[h].scn == scn && g_ports[h].peer == 0) listener = h;
    if (listener == 0) return PORT_FAILED;
  }
  for (PORT_HANDLE h = 1; h <= PORT_MAX_HANDLE; ++h) {
    Port& p = g_ports[h];
    if (p.in_use) continue;
    p = Port{};
    p.in_use = true;
    p.server = is_server != 0;
    p.scn = scn;
    if (!is_server) {
      if (p_bd_addr != nullptr) std::memcpy(p.remote, p_bd_addr, 6);
      p.peer = listener;
      Port& l = g_ports[listener];
      l.peer = h;
      std::memcpy(l.remote, port_loopback::kClientAddr, 6);
    }
    *p_handle = h;
    return PORT_SUCCESS;
  }
  return PORT_NO_MEM;
}

int RFCOMM_RemoveConnection(PORT_HANDLE handle) {
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Get(handle) == nullptr) return PORT_BAD_HANDLE;
    Unlink(handle, pending);
    g_ports[handle] = Port{};
  }
  pending.Fire();
  return PORT_SUCCESS;
}

UINT8 RFCOMM_AllocateSCN(const GUID*, const char*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_next_scn <= 30 ? g_next_scn++ : 0;
}

void RFCOMM_FreeSCN(UINT8) {}

void RFCOMM_InitPorts() { port_loopback::Reset(); }

int PORT_SetEventCallback(PORT_HANDLE handle, tPORT_CALLBACK p_callback) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Port* p = Get(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  p->callback = p_callback;
  return PORT_SUCCESS;
}

int PORT_SetEventMask(PORT_HANDLE handle, UINT32 mask) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Port* p = Get(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  p->mask = mask;
  return PORT_SUCCESS;
}

int PORT_ReadData(PORT_HANDLE handle, BYTE* p_data, UINT16 max_len, UINT16* p_len) {
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (p_len != nullptr) *p_len = 0;
    Port* p = Get(handle);
    if (p == nullptr) return PORT_BAD_HANDLE;
    if (p_data == nullptr || p_len == nullptr) return PORT_FAILED;
    const std::size_t n = std::min<std::size_t>(max_len, p->rx.size());
    std::copy_n(p->rx.begin(), n, p_data);
    p->rx.erase(p->rx.begin(), p->rx.begin() + static_cast<std::ptrdiff_t>(n));
    p->received += static_cast<UINT32>(n);
    *p_len = static_cast<UINT16>(n);
    Port* w = Get(p->peer);
    if (n > 0 && w != nullptr && w->blocked && HasRoom(*p)) {
      w->blocked = false;
      pending.Add(p->peer, PORT_EV_TXEMPTY | PORT_EV_FC | PORT_EV_FCS);
    }
  }
  pending.Fire();
  return PORT_SUCCESS;
}

int PORT_WriteData(PORT_HANDLE handle, const BYTE* p_data, UINT16 len, UINT16* p_len) {
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (p_len != nullptr) *p_len = 0;
    Port* p = Get(handle);
    if (p == nullptr) return PORT_BAD_HANDLE;
    Port* q = Get(p->peer);
    if (q == nullptr || p_data == nullptr || p_len == nullptr) return PORT_FAILED;
    std::size_t room = len;
    if (g_window != 0) room = q->rx.size() >= g_window ? 0 : std::min<std::size_t>(len, g_window - q->rx.size());
    if (q->withholding) {
      room = std::min<std::size_t>(room, q->credits);
      q->credits -= static_cast<UINT32>(room);
    }
    q->rx.insert(q->rx.end(), p_data, p_data + room);
    p->sent += static_cast<UINT32>(room);
    *p_len = static_cast<UINT16>(room);
    if (room > 0) pending.Add(p->peer, PORT_EV_RXCHAR);
    if (room == len)
      pending.Add(handle, PORT_EV_TXEMPTY);
    else
      p->blocked = true;
  }
  pending.Fire();
  return PORT_SUCCESS;
}

int PORT_CheckConnection(PORT_HANDLE handle, BYTE* p_bd_addr, UINT16* p_lcid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Port* p = Get(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  if (p->peer == 0) return PORT_FAILED;
  if (p_bd_addr != nullptr) std::memcpy(p_bd_addr, p->remote, 6);
  if (p_lcid != nullptr) *p_lcid = 0x40;
  return PORT_SUCCESS;
}

int PORT_Control(PORT_HANDLE handle, UINT8) { return PORT_ClearError(handle, nullptr, nullptr); }

int PORT_ClearError(PORT_HANDLE handle, UINT16* p_errors, tPORT_STATUS* p_status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Get(handle) == nullptr) return PORT_BAD_HANDLE;
  if (p_errors != nullptr) *p_errors = 0;
  if (p_status != nullptr) *p_status = tPORT_STATUS{};
  return PORT_SUCCESS;
}

int PORT_Purge(PORT_HANDLE handle, UINT8) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Port* p = Get(handle);
  if (p == nullptr) return PORT_BAD_HANDLE;
  p->rx.clear();
  return PORT_SUCCESS;
}

int PORT_AssignCom(PORT_HANDLE handle, UINT8) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Get(handle) == nullptr ? PORT_BAD_HANDLE : PORT_SUCCESS;
}

int PORT_GetConnectionStats(PORT_HANDLE handle, PORT_CONNECTION_STATS* p_stats) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Port* p = Get(handle);
  if (p == nullptr || p_stats == nullptr) return PORT_BAD_HANDLE;
  *p_stats = PORT_CONNECTION_STATS{p->peer != 0 ? 1u : 0u, 0, p->sent, p->received, 0};
  return PORT_SUCCESS;
}

int PORT_SetTraceLevel(UINT8) { return PORT_SUCCESS; }

}  // namespace tarnwell
