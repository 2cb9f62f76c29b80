// The engine's lower edge over libdunmere.so: one RFCOMM user shared by both roles, the one
// outgoing and the one listening channel, their events turned into connection events, and the
// two transport objects the codec sends through.
#include <cstring>
#include <vector>

#include "application/library/dunmere/dunmere_api.h"
#include "application/library/ftp/obex/obex_roles.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/version_info.h"
#include "platform/kernel/waits.h"

namespace lorrin {
namespace {

// Largest frame this layer asks for when it registers or opens a channel, and the ceiling and
// fallback that FrameSize applies.
constexpr std::uint16_t kFrame = 2043;
constexpr std::uint8_t kFileTransferService = 5;
constexpr std::uint32_t kServerEvents = 0;
constexpr std::uint32_t kClientEvents = 1;

enum : std::uint8_t { kNotSetUp = 0, kIdle = 1, kResolving = 3, kOpening = 5, kOpen = 6, kClosing = 9, kStopping = 10 };
// The server states share numbers with the client ones: 1 is idle for the client but listening for
// the server, and 5 is opening for the client but accepted for the server. Read a value only
// together with the field it came from.
constexpr std::uint8_t kListening = 1;
constexpr std::uint8_t kAccepted = 5;

// One instance serves both roles. A device of -1 means no outgoing connection is remembered, and
// 0xFF stands for no channel. The setup and stop functions read the other role's state to decide
// whether the shared library user has to be created or removed.
struct TransportState {
  std::uint8_t rf_user = 0;
  std::uint8_t client_state = kNotSetUp;
  std::uint8_t server_state = kNotSetUp;
  std::uint8_t client_channel = 0xFF;
  std::uint8_t server_channel = 0xFF;
  std::uint32_t server_service = 0;
  std::int32_t client_device = -1;
  std::uint8_t peer_addr[6] = {};
  std::uint16_t frame_cache = 0;
  std::uint8_t client_tp_used = 0;
  HANDLE stop_event = nullptr;
};

TransportState g_tp;

int ClientIsConnected(std::uintptr_t) { return g_tp.client_state == kOpen; }
int ServerIsConnected(std::uintptr_t) { return g_tp.server_state == kOpen; }

// The library's result is dropped and 2 is returned in every case, the value
// OBEX_ClientTpDisconnect also gives for a pending close.
int CloseChannel(std::uintptr_t handle) {
  dunmere::BTRF_CloseChannel(static_cast<std::uint8_t>(handle));
  return 2;
}

std::uint16_t FrameSize(std::uintptr_t handle) {
  // A failed query is not cached, so the next call asks the library again. The answer is capped
  // but never raised: a channel frame of 4096 gives 2043, one of 672 gives 672, and a reported 0
  // gives 2043.
  if (g_tp.frame_cache == 0) {
    std::uint16_t frame = 0;
    if (dunmere::BTRF_FrameSize(static_cast<std::uint8_t>(handle), &frame) != dunmere::RF_SUCCESS) return kFrame;
    g_tp.frame_cache = frame;
  }
  if (g_tp.frame_cache == 0) return kFrame;
  return g_tp.frame_cache < kFrame ? g_tp.frame_cache : kFrame;
}

std::uint16_t Send(std::uintptr_t handle, const std::uint8_t* data, std::uint16_t length) {
  return dunmere::BTRF_SendData(static_cast<std::uint8_t>(handle), data, length, 0);
}

// The two tables differ only in the connected test, which ignores its handle because each role has
// a single channel. The other operations narrow the handle to the byte-sized channel number.
const OBEX_TRANSPORT_OPS kClientOps = {&ClientIsConnected, &CloseChannel, &FrameSize, &Send};
const OBEX_TRANSPORT_OPS kServerOps = {&ServerIsConnected, &CloseChannel, &FrameSize, &Send};
OBEX_TRANSPORT g_clientTransport = {&kClientOps, 0xFF};
OBEX_TRANSPORT g_serverTransport = {&kServerOps, 0xFF};

bool AllZero(const std::uint8_t* address) {
  for (int i = 0; i < 6; ++i)
    if (address[i]) return false;
  return true;
}

// The state becomes idle before TransportGone runs, so ClientIsConnected already answers no during
// that call.
void ResetClientTransport() {
  g_tp.client_device = -1;
  g_tp.client_state = kIdle;
  TransportGone(&Client().conn);
}

void OnServerEvent(const dunmere::BtrfEvent& event) {
  OBEX_SERVER& s = Server();
  switch (event.type) {
    case dunmere::RFCOMM_EVT_OPEN_IND:
      g_serverTransport.handle = g_tp.server_channel;
      // The connection must take the transport before the channel is accepted. If it refuses, the
      // caller is rejected and the server stays listening. ServerIsConnected stays false until the
      // OPEN event arrives.
      if (AttachTransport(&s.conn, &g_serverTransport)) {
        dunmere::BTRF_AcceptChannel(g_tp.server_channel);
        g_tp.server_state = kAccepted;
      } else {
        dunmere::BTRF_RejectChannel(g_tp.server_channel);
      }
      break;
    case dunmere::RFCOMM_EVT_OPEN:
      dunmere::BTRF_ObexSnifferOn(g_tp.server_channel);
      g_tp.server_state = kOpen;
      std::memcpy(g_tp.peer_addr, event.peerAddress, 6);
      if (s.callback) s.callback(OBSE_CONNECTED);
      break;
    case dunmere::RFCOMM_EVT_CLOSE_IND:
    case dunmere::RFCOMM_EVT_CLOSED:
      // One disconnection can arrive as CLOSE_IND and then CLOSED. The first moves an open server
      // back to listening, so the second stops here and the callback hears of it once.
      if (g_tp.server_state == kListening) break;
      if (g_tp.server_state == kStopping) SetEvent(g_tp.stop_event);
      dunmere::BTRF_ObexSnifferOff(g_tp.server_channel);
      // While stopping, the state is left alone, because ServerTransportStop sets the final one.
      if (g_tp.server_state != kStopping) g_tp.server_state = kListening;
      TransportGone(&s.conn);
      if (s.callback) s.callback(OBSE_DISCONNECT);
      break;
    case dunmere::RFCOMM_EVT_DATA_IND:
      ParseInput(&s.conn, static_cast<const std::uint8_t*>(event.data), event.length);
      break;
    case dunmere::RFCOMM_EVT_PACKET_HANDLED:
      // Both roles send through the one library user, so each connection gets a chance to
      // continue. The flag is true for the role whose channel raised the event.
      ContinueSend(&Client().conn, false);
      ContinueSend(&s.conn, true);
      break;
    default: break;
  }
}

void OnClientEvent(const dunmere::BtrfEvent& event) {
  OBEX_CLIENT& c = Client();
  switch (event.type) {
    case dunmere::RFCOMM_EVT_OPEN:
      g_clientTransport.handle = g_tp.client_channel;
      AttachTransport(&c.conn, &g_clientTransport);
      // The transport is attached and the state is open before the callback runs, so code called
      // from it already sees a connected client.
      g_tp.client_state = kOpen;
      if (c.callback) c.callback(OBCE_CONNECTED);
      dunmere::BTRF_ObexSnifferOn(g_tp.client_channel);
      break;
    case dunmere::RFCOMM_EVT_CLOSED:
      // An idle client has already been reset, for instance after an open that failed at once, so
      // a late CLOSED has nothing left to undo.
      if (g_tp.client_state == kIdle) break;
      dunmere::BTRF_ObexSnifferOff(g_tp.client_channel);
      // The library has deleted the channel's entry, whose handle may already name another
      // channel: it is forgotten, not closed.
      g_tp.client_channel = 0xFF;
      g_clientTransport.handle = 0xFF;
      ResetClientTransport();
      break;
    case dunmere::RFCOMM_EVT_DATA_IND:
      ParseInput(&c.conn, static_cast<const std::uint8_t*>(event.data), event.length);
      break;
    case dunmere::RFCOMM_EVT_PACKET_HANDLED:
      ContinueSend(&Server().conn, false);
      ContinueSend(&c.conn, true);
      break;
    default: break;
  }
}

int OnRfEvent(dunmere::BtrfEvent* event) {
  // userValue is the number handed over when the channel was registered or opened, which is how
  // one callback tells the roles apart. Other values are ignored.
  if (event->userValue == kServerEvents) OnServerEvent(*event);
  else if (event->userValue == kClientEvents) OnClientEvent(*event);
  return 0;
}

bool RegisterUser() {
  if (dunmere::BT_Startup() != 0) return false;
  // Startup and registration succeed or fail as a pair: a failed registration undoes the startup,
  // so the caller has nothing to release.
  if (dunmere::BTRF_RegisterUser(&OnRfEvent, &g_tp.rf_user) != dunmere::RF_SUCCESS) {
    dunmere::BT_Cleanup();
    return false;
  }
  return true;
}

bool DeregisterUser() {
  dunmere::BTRF_DeregisterUser(g_tp.rf_user);
  return dunmere::BT_Cleanup() == 0;
}

}  // namespace

bool ClientTransportInit(std::uint8_t mask) {
  // Either bit of 0x05 refuses the whole request, even with RFCOMM also set. A mask with neither
  // those bits nor RFCOMM succeeds and sets nothing up.
  if (mask & 0x05) return false;
  if (!(mask & OBEX_TRANSPORT_RFCOMM)) return true;
  // Only the first role to start registers the user; the second reuses rf_user.
  if (g_tp.server_state == kNotSetUp && g_tp.client_state == kNotSetUp && !RegisterUser()) return false;
  g_tp.client_state = kIdle;
  g_tp.client_channel = 0xFF;
  g_tp.client_device = -1;
  return true;
}

bool ServerTransportInit(std::uint8_t mask) {
  if (mask & 0x05) return false;
  if (!(mask & OBEX_TRANSPORT_RFCOMM)) return true;
  g_tp.server_channel = 0xFF;
  // Auto-reset and initially unsignalled: the wait in ServerTransportStop returns only after the
  // close handler has signalled, and consumes that signal.
  g_tp.stop_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!g_tp.stop_event) return false;
  if (g_tp.client_state == kNotSetUp && !RegisterUser()) {
    CloseHandle(g_tp.stop_event);
    g_tp.stop_event = nullptr;
    return false;
  }
  if (dunmere::BTRF_RegisterServerChannel(g_tp.rf_user, kFrame, 0, kServerEvents, &g_tp.server_service,
                                          &g_tp.server_channel, kFileTransferService) != dunmere::RF_SUCCESS) {
    // The user is given up only if the client is not set up, since otherwise the client still
    // depends on it.
    if (g_tp.client_state == kNotSetUp) DeregisterUser();
    CloseHandle(g_tp.stop_event);
    g_tp.stop_event = nullptr;
    return false;
  }
  g_serverTransport.handle = g_tp.server_channel;
  g_tp.server_state = kListening;
  return true;
}

bool ClientTransportStop() {
  if (g_tp.client_state == kNotSetUp) return true;
  if (g_tp.client_device != -1) OBEX_ClientTpDisconnect();
  bool ok = true;
  // The last role to stop removes the shared user; with the server still set up it stays
  // registered.
  if (g_tp.server_state == kNotSetUp) ok = DeregisterUser();
  g_tp.client_state = kNotSetUp;
  return ok;
}

bool ServerTransportStop() {
  if (g_tp.server_state == kNotSetUp) return true;
  if (g_tp.server_state == kAccepted || g_tp.server_state == kOpen) {
    // This must come before the close call: the close handler signals stop_event only when it
    // finds this state, and the wait below depends on that signal.
    g_tp.server_state = kStopping;
    if (dunmere::BTRF_CloseChannel(g_tp.server_channel) == dunmere::RF_PENDING)
      WaitForSingleObject(g_tp.stop_event, INFINITE);
  } else {
    g_tp.server_state = kStopping;
  }
  dunmere::BTRF_DeregisterService(g_tp.rf_user, static_cast<std::uint8_t>(g_tp.server_service));
  bool ok = true;
  if (g_tp.client_state == kNotSetUp) ok = DeregisterUser();
  // The event can go only after the wait, because the close handler signals through it.
  CloseHandle(g_tp.stop_event);
  g_tp.stop_event = nullptr;
  g_tp.server_state = kNotSetUp;
  return ok;
}

// Returns 0x20 while an operation is running, 1 when the device has no usable address, and
// otherwise the library's result for the open. RF_PENDING means the OPEN event will complete the
// connection.
std::uint16_t OBEX_ClientTpConnect(std::uint32_t device) {
  OBEX_CLIENT& c = Client();
  if (c.op_handler) return 0x20;
  if (g_tp.client_tp_used != 2) {
    if (c.conn.transport) return 0x20;
    ResetParser(&c.conn);
  }
  // A new connection may negotiate another frame size, so FrameSize has to ask again.
  g_tp.frame_cache = 0;
  dunmere::RfDeviceInfo info{};
  if (dunmere::BTDDB_GetDeviceInfo(device, &info) != dunmere::RF_SUCCESS || AllZero(info.address)) return 1;
  std::uint16_t result = 0;
  if (g_tp.client_state == kIdle) {
    g_tp.client_device = static_cast<std::int32_t>(device);
    g_tp.client_state = kResolving;
    if (dunmere::BTDDB_GetDeviceInfo(device, &info) != dunmere::RF_SUCCESS) return 1;
    g_tp.client_state = kOpening;
    result = dunmere::BTRF_OpenClientChannel(g_tp.rf_user, device, 0, kFrame, 0, kClientEvents, &g_tp.client_channel,
                                             kFileTransferService);
    // Only a pending open leaves an attempt alive; after any other result no OPEN event is
    // awaited, and the client returns to idle.
    if (result != dunmere::RF_PENDING) ResetClientTransport();
  } else if (g_tp.client_state == kOpen) {
    dunmere::RfDeviceInfo remembered{};
    // An open channel is reused when the addresses match, not the device numbers, so two numbers
    // for one address count as the same peer.
    const bool same = g_tp.client_device >= 0 &&
                      dunmere::BTDDB_GetDeviceInfo(static_cast<std::uint32_t>(g_tp.client_device), &remembered) ==
                          dunmere::RF_SUCCESS &&
                      std::memcmp(remembered.address, info.address, 6) == 0;
    result = same ? 0 : 1;
  }
  g_tp.client_tp_used = 2;
  return result;
}

std::uint16_t OBEX_ClientTpDisconnect() {
  if (g_tp.client_tp_used != 2) return 18;
  switch (g_tp.client_state) {
    case kResolving:
    case 4:
      // No channel has been requested yet, so going idle is enough. With device 7 remembered, the
      // fallthrough then returns 0.
      g_tp.client_state = kIdle;
      [[fallthrough]];
    case kIdle: return g_tp.client_device != -1 ? 0 : 15;
    case kOpening:
    case kOpen: {
      const std::uint16_t result = dunmere::BTRF_CloseChannel(g_tp.client_channel);
      if (result == dunmere::RF_PENDING) {
        // The channel stays in use until the CLOSED event resets the client.
        g_tp.client_state = kClosing;
        return 2;
      }
      if (result == dunmere::RF_INVALID_PARAM) {
        g_tp.client_state = kClosing;
        return 15;
      }
      return 1;
    }
    default: return 15;
  }
}

std::uint8_t OBEX_EnumTransports() { return OBEX_TRANSPORT_RFCOMM; }

std::uint32_t OBEX_GetApiVer() {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(u"Crosk.dll", &handle);
  if (size == 0) return 0;
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfoW(u"Crosk.dll", handle, size, block.data())) return 0;
  void* value = nullptr;
  UINT length = 0;
  // The root block yields the fixed version record. The pointer leads into the local buffer, so
  // the field is read before returning. Its high word is the major and its low word the minor
  // number: 1.2 gives 0x00010002.
  if (!VerQueryValueW(block.data(), u"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return 0;
  return static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileVersionMS;
}

// Gives the peer of the latest server connection, also after it has closed, and zeros before the
// first one.
void OBEX_ServerGetBdAddr(std::uint8_t* address) {
  if (address) std::memcpy(address, g_tp.peer_addr, 6);
}

}  // namespace lorrin
