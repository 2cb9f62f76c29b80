/*
 * Opens an RFCOMM client port for a hub application and follows it by its handle. Start finds the
 * channel, creates the port and enters it in Ports(); PortManagement, called by the port layer,
 * looks the application up there and handles both the connect and the end. The map relies on
 * CStackLock, which Start expects its caller to hold. The requester's callback is put off until
 * that lock is left, and an ended connection's slot is freed from another thread.
 */
#include "tarnwell/server/serial_app.h"

#include <map>
#include <string>
#include <thread>

#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT16 kSerialPortClass = 0x1101;

// The open client ports and their applications (under CStackLock).
std::map<PORT_HANDLE, CBtSerialApp*>& Ports() {
  static auto* ports = new std::map<PORT_HANDLE, CBtSerialApp*>;
  return *ports;
}

// The slot of an application whose connection failed or ended is freed on a thread of its own:
// the port's reader, which tells of the end, must not wait for the hub.
void FreeSlotLater(BYTE comPort) {
  std::thread([comPort] { CBtComIf::SPPRemoveConnection(FALSE, comPort); }).detach();
}

}  // namespace

CBtSerialApp::CBtSerialApp(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                           const char* name)
    : CBtDialupApp("CBtSerialApp", context, callback, peer, uuid, name) {}

CBtSerialApp::~CBtSerialApp() {
  if (!m_port) return;
  CStackLock lock("CBtSerialApp::~CBtSerialApp");
  Ports().erase(m_port);
  RFCOMM_RemoveConnection(m_port);
}

CBtSerialApp* CBtSerialApp::ByPort(PORT_HANDLE handle) {
  auto it = Ports().find(handle);
  return it == Ports().end() ? nullptr : it->second;
}

LONG CBtSerialApp::Start() {
  hub_script::Note("CBtSerialApp::Start");
  const CBtRemDevInfo* rec = CBtRemDevInfo::Find(m_peer);
  // Channel 0 stands for both cases: no record of the peer, or no matching channel in its record.
  const BYTE channel = rec ? rec->FindRfcommScn(m_uuid, m_serviceName.c_str()) : 0;
  if (!channel) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtSerialApp::Start: no channel");
    return BTCOM_NOT_FOUND;
  }
  PORT_HANDLE handle = 0;
  const int rc = RFCOMM_CreateConnection(kSerialPortClass, channel, FALSE, 0, m_peer, &handle, PortManagement);
  // On this path m_port is still 0, so the destructor has no port to remove.
  if (rc != PORT_SUCCESS || !handle) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtSerialApp::Start: RFCOMM_CreateConnection failed %d", rc);
    return BTCOM_SPP_CONNECT_FAILED;
  }
  m_port = handle;
  // Entered while the caller holds CStackLock, so a PortManagement call on another thread waits
  // and then finds the handle.
  Ports()[handle] = this;
  PORT_SetEventCallback(handle, PortEvent);
  PORT_SetEventMask(handle, PORT_EV_RXCHAR);
  TakeComPort();
  return 0;
}

void CBtSerialApp::GetConnectionStats(PORT_CONNECTION_STATS* stats) {
  if (!stats) return;
  *stats = PORT_CONNECTION_STATS{};
  if (m_port) PORT_GetConnectionStats(m_port, stats);
}

void CBtSerialApp::PortManagement(UINT32 code, PORT_HANDLE handle) {
  CStackLock lock("CBtSerialApp::PortManagement");
  CBtSerialApp* app = ByPort(handle);
  // An application that was destroyed or whose port already ended is no longer in the map, so a
  // late report for it is dropped.
  if (!app) return;
  BD_ADDR peer;
  std::copy(app->m_peer, app->m_peer + sizeof peer, peer);
  DEV_CLASS devClass{};
  std::string name;
  if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) {
    std::copy(rec->m_class, rec->m_class + sizeof devClass, devClass);
    name = rec->m_name;
  }
  // The report gets copies of everything it needs, since it runs after the lock is left, when the
  // application may be gone.
  const tBtComPortCallback report = app->m_callback;
  void* context = app->m_context;
  const GUID uuid = app->m_uuid;
  const BYTE comPort = app->m_comPort;
  if (code == 0) {
    app->m_connected = TRUE;
    // A pending report of the device's connection goes out before the application's own.
    CBtComIf::DelayedDeviceRemove(peer);
    if (report)
      CStackLock::AfterUnlock(
          [=] { report(context, peer, devClass, name.c_str(), uuid, comPort, 0); });
    return;
  }
  // The port is free again (the layer gives its number to the next port): forget it.
  const bool wasConnected = app->m_connected;
  app->m_connected = FALSE;
  Ports().erase(handle);
  // A zero handle makes the destructor return early; otherwise it could remove a port that has
  // since been given the same number.
  app->m_port = 0;
  TracePrintf(TRACE_TYPE_GENERIC, "CBtSerialApp: port %d ended, code 0x%x", handle, static_cast<unsigned>(code));
  // Only a connect that never came up is reported as failed; the end of a working connection just
  // frees the slot.
  if (!wasConnected && report)
    CStackLock::AfterUnlock(
        [=] { report(context, peer, devClass, name.c_str(), uuid, 0, BTCOM_SPP_CONNECT_FAILED); });
  FreeSlotLater(comPort);
}

void CBtSerialApp::PortEvent(UINT32 code, PORT_HANDLE handle) {
  if (!(code & PORT_EV_RXCHAR)) return;
  BYTE data[1024];
  UINT16 got = 0;
  // Reads until the port is empty or fails, and drops the bytes: 1500 waiting bytes may come as
  // 1024 and 476, then a count of 0 ends the loop.
  while (PORT_ReadData(handle, data, sizeof data, &got) == PORT_SUCCESS && got) {
  }
}

}  // namespace tarnwell
