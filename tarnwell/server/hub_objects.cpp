/*
 * Answers for the hub's services and client applications from a script table instead of from radio
 * traffic. Every object here passes a class name to its base, and that name is the key under which
 * creations, destructions and statuses are kept. Start and the Connect calls go through Scripted,
 * which notes the call and returns the status set for the class, and the objects record a peer or
 * a role only when that status is 0. The table, the notes and the pool of COM ports share one
 * lock, which is not recursive, so no code here may call into hub_script while holding it.
 */
#include "tarnwell/server/hub_objects.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/installer_pipe.h"
#include "tarnwell/config/service_cfg.h"

namespace tarnwell {

namespace {

// The maps are keyed by class name, so two objects of one class share a status and add to the same
// counts. Every access to a field needs the lock.
struct Script {
  std::mutex lock;
  std::map<std::string, LONG> start;
  std::map<std::string, LONG> operation;
  std::map<std::string, int> made;
  std::map<std::string, int> destroyed;
  std::vector<std::string> notes;
  std::set<BYTE> ports;  // COM ports held by applications
};

// Never deleted, so that an object destroyed late, while the process ends, can still lock the
// mutex and count itself.
Script& S() {
  static Script* script = new Script;  // lives for the process
  return *script;
}

// The range 3 to 126 gives 124 ports. The last one lies below the largest BYTE, so the loop in
// TakeComPort ends at 127 instead of wrapping round.
constexpr BYTE kFirstClientPort = 3;
constexpr BYTE kLastClientPort = 126;
constexpr UINT16 kSerialClass = 0x1101;

}  // namespace

namespace hub_script {

void SetStartStatus(const std::string& className, LONG status) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().start[className] = status;
}
// A class without an entry succeeds with 0. The lookup uses find, so that asking adds no entry.
LONG StartStatus(const std::string& className) {
  std::lock_guard<std::mutex> guard(S().lock);
  auto it = S().start.find(className);
  return it == S().start.end() ? 0 : it->second;
}
void SetOperationStatus(const std::string& className, LONG status) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().operation[className] = status;
}
LONG OperationStatus(const std::string& className) {
  std::lock_guard<std::mutex> guard(S().lock);
  auto it = S().operation.find(className);
  return it == S().operation.end() ? 0 : it->second;
}
// The index operator adds a zero entry for an unknown name, so even this query writes to the map
// and needs the lock.
int Made(const std::string& className) {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().made[className];
}
int Destroyed(const std::string& className) {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().destroyed[className];
}
void Note(std::string call) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().notes.push_back(std::move(call));
}
// Takes the list and leaves an empty one in a single locked step, so a note made by another thread
// meanwhile is neither lost nor returned twice.
std::vector<std::string> TakeNotes() {
  std::lock_guard<std::mutex> guard(S().lock);
  return std::exchange(S().notes, {});
}
// Ports stay taken, since they belong to applications that may still be running. Objects that live
// across a reset still count their destruction, so Destroyed may then exceed Made.
void Reset() {
  std::lock_guard<std::mutex> guard(S().lock);
  S().start.clear();
  S().operation.clear();
  S().made.clear();
  S().destroyed.clear();
  S().notes.clear();
}

// Gives the lowest free port, or 0 when all are held. With 3 and 4 taken it returns 5; after
// ReleaseComPort(3) the next call returns 3.
BYTE TakeComPort() {
  std::lock_guard<std::mutex> guard(S().lock);
  for (BYTE port = kFirstClientPort; port <= kLastClientPort; ++port)
    if (S().ports.insert(port).second) return port;
  return 0;
}
void ReleaseComPort(BYTE port) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().ports.erase(port);
}
}  // namespace hub_script

// Counts the object as made whether or not its start succeeds later.
CBtHubObject::CBtHubObject(const char* className) : m_className(className) {
  std::lock_guard<std::mutex> guard(S().lock);
  ++S().made[m_className];
}

CBtHubObject::~CBtHubObject() {
  std::lock_guard<std::mutex> guard(S().lock);
  ++S().destroyed[m_className];
}

LONG CBtHubObject::Start() { return Scripted("Start"); }

void CBtHubObject::ReadConfig() { ++m_readConfigCount; }

void CBtHubObject::GetConnectionStats(PORT_CONNECTION_STATS* stats) {
  if (stats) *stats = m_stats;
}

// The note comes first, so a call that is scripted to fail is recorded as well. The operation name
// goes only into the note: a class with start status 5 returns 5 from Start and from Connect
// alike.
LONG CBtHubObject::Scripted(const char* operation) {
  hub_script::Note(m_className + "::" + operation);
  return hub_script::StartStatus(m_className);
}

// The port comes from the configuration entry of the service's name. When the entry can't be read
// the port stays 0, which SppCreateServer refuses.
CBtSerialService::CBtSerialService(void*, tBtComPortCallback, const GUID& guid, const char* name)
    : CBtService("CBtSerialService", kSerialClass, &guid, name) {
  CBTSPPServiceCfg cfg;
  if (cfg.ReadByName(m_name.empty() ? nullptr : m_name.c_str()) == ERROR_SUCCESS)
    m_comPort = static_cast<BYTE>(cfg.m_comPortNumber);
}

CBtDialupService::CBtDialupService(void*, tBtComPortCallback, const GUID* guid)
    : CBtService("CBtDialupService", 0x1103, guid, nullptr) {}

CBtFaxService::CBtFaxService(void*, tBtComPortCallback, const GUID* guid)
    : CBtService("CBtFaxService", 0x1111, guid, nullptr) {}

CBtLanAccessService::CBtLanAccessService(void*, tBtComPortCallback, const GUID* guid)
    : CBtService("CBtLanAccessService", 0x1102, guid, nullptr) {}

// Success marks the client role and the peer but occupies no slot, so IsClientConnected stays
// FALSE until some slot is in use.
LONG CBtLanAccessService::Connect(void*, tBtGnwCallback, const BD_ADDR peer, const GUID&, const char*) {
  const LONG status = Scripted("Connect");
  if (status == 0) {
    m_clientRole = TRUE;
    std::copy(peer, peer + sizeof(BD_ADDR), m_peer);
  }
  return status;
}

void CBtLanAccessService::Disconnect(const BD_ADDR) { hub_script::Note("CBtLanAccessService::Disconnect"); }

// Values 128 to 134 name slots 0 to 6: 130 clears slot 2 and returns FALSE, so the caller keeps
// the service. An unlisted value such as 7 clears nothing and also returns FALSE.
BOOL CBtLanAccessService::RemoveConnection(UINT16 value) {
  hub_script::Note("CBtLanAccessService::RemoveConnection(" + std::to_string(value) + ")");
  if (value >= 128 && value < 128 + kSlots) {
    m_slots[value - 128] = Connection{};
    return FALSE;
  }
  return value == 0 || value == 0x1102 || (value >= 0x1115 && value <= 0x1117);
}

LONG CBtLanAccessService::GetAppState(const BD_ADDR peer, const GUID&, const char*) {
  for (const Connection& c : m_slots)
    if (c.inUse && std::equal(c.peer, c.peer + sizeof(BD_ADDR), peer)) return 2;
  return 1;
}

// Busy slots alone are not enough: a service that only acts as server reports FALSE.
BOOL CBtLanAccessService::IsClientConnected() {
  if (!m_clientRole) return FALSE;
  for (const Connection& c : m_slots)
    if (c.inUse) return TRUE;
  return FALSE;
}

// The output address is written only when the result is TRUE.
BOOL CBtLanAccessService::GetConnectionBda(int slot, BD_ADDR out) {
  if (slot < 0 || slot >= kSlots || !m_slots[slot].inUse) return FALSE;
  std::copy(m_slots[slot].peer, m_slots[slot].peer + sizeof(BD_ADDR), out);
  return TRUE;
}

BOOL CBtLanAccessService::IsNdisInstalled() { return BtIsBusDeviceInstalled("\\ZYNDNDIS"); }
// Reports no result, which is why LapCreateServer asks IsNdisInstalled again afterwards.
void CBtLanAccessService::InstallNdis() { TavishServiceControl(168, 0); }
void CBtLanAccessService::DeviceUp() { hub_script::Note("CBtLanAccessService::DeviceUp"); }
void CBtLanAccessService::DeviceDown() { hub_script::Note("CBtLanAccessService::DeviceDown"); }
void CBtLanAccessService::Suspend() { hub_script::Note("CBtLanAccessService::Suspend"); }
void CBtLanAccessService::Resume() { hub_script::Note("CBtLanAccessService::Resume"); }

CBtHcrpService::CBtHcrpService(void*, const GUID* guid) : CBtService("CBtHcrpService", 0x1126, guid, nullptr) {}

BOOL CBtHcrpService::ReadHcrpConfig() {
  CBtHubObject::ReadConfig();
  return hub_script::OperationStatus(ClassName()) != 0;
}

CBtHeadsetService::CBtHeadsetService(void*, tBtAudioCallback, UINT16 uuid)
    : CBtService("CBtHeadsetService", uuid, nullptr, nullptr) {}

// One application at a time: until Disconnect clears m_hasApp, a further call is refused before it
// reaches Scripted and so leaves no note.
LONG CBtHeadsetService::Connect(void*, tBtAudioCallback, const BD_ADDR peer, const GUID&, const char*) {
  if (m_hasApp) return static_cast<LONG>(0x81000001);
  const LONG status = Scripted("Connect");
  if (status == 0) {
    m_hasApp = TRUE;
    std::copy(peer, peer + sizeof(BD_ADDR), m_peer);
  }
  return status;
}

void CBtHeadsetService::Disconnect() {
  hub_script::Note("CBtHeadsetService::Disconnect");
  m_hasApp = m_appConnected = m_connected = m_audioConnected = FALSE;
}

void CBtHeadsetService::SendCkpd() { hub_script::Note("CBtHeadsetService::SendCkpd"); }

CBtHeadsetAGService::CBtHeadsetAGService(void*, tBtAudioCallback, UINT16 uuid)
    : CBtService("CBtHeadsetAGService", uuid, nullptr, nullptr) {}

// One entry per peer: a second connect to the same address is refused without a note. An entry is
// claimed only after status 0, and its connected flag starts FALSE.
LONG CBtHeadsetAGService::Connect(void*, tBtAudioCallback, const BD_ADDR peer, UINT16, const char*, LONG) {
  if (getApp(peer)) return static_cast<LONG>(0x81000001);
  const LONG status = Scripted("Connect");
  if (status != 0) return status;
  for (App& app : m_apps)
    if (!app.exists) {
      app.exists = TRUE;
      std::copy(peer, peer + sizeof(BD_ADDR), app.peer);
      break;
    }
  return 0;
}

void CBtHeadsetAGService::DisconnectHeadset(const BD_ADDR peer) {
  hub_script::Note("CBtHeadsetAGService::DisconnectHeadset");
  // With a null peer this clears the entry that getApp prefers. The blank App has exists FALSE, so
  // the next Connect can reuse the entry.
  if (App* app = getApp(peer)) *app = App{};
}

// With null, if entry 0 exists unconnected and entry 1 is connected, the result is entry 1; with
// neither connected it is entry 0. With an address, first is never set, so a miss returns null.
CBtHeadsetAGService::App* CBtHeadsetAGService::getApp(const BD_ADDR peer) {
  App* first = nullptr;
  for (App& app : m_apps) {
    if (!app.exists) continue;
    if (peer) {
      if (std::equal(app.peer, app.peer + sizeof(BD_ADDR), peer)) return &app;
      continue;
    }
    if (app.connected) return &app;
    if (!first) first = &app;
  }
  return first;
}

CBtAvSnk::CBtAvSnk(void*, tBtAudioCallback, UINT16 uuid) : CBtService("CBtAvSnk", uuid, nullptr, nullptr) {}

LONG CBtAvSnk::Connect(void*, tBtAudioCallback, const BD_ADDR peer, const char*) {
  const LONG status = Scripted("Connect");
  if (status == 0) std::copy(peer, peer + sizeof(BD_ADDR), m_peer);
  return status;
}

void CBtAvSnk::DisconnectDevice(const BD_ADDR) {
  hub_script::Note("CBtAvSnk::DisconnectDevice");
  m_connected = FALSE;
}

// The flag is tested before the address because m_peer keeps its old value after DisconnectDevice.
LONG CBtAvSnk::getState(const BD_ADDR peer) {
  if (!m_connected) return 1;
  static const BD_ADDR kAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (std::equal(peer, peer + sizeof(BD_ADDR), kAny) || std::equal(peer, peer + sizeof(BD_ADDR), m_peer)) return 2;
  return 1;
}

CBtBppService::CBtBppService() : CBtService("CBtBppService", 0x1118, nullptr, nullptr) {}
CBtVdpService::CBtVdpService(const GUID* guid) : CBtService("CBtVdpService", 0x1304, guid, nullptr) {}

// The port is taken only after the base start succeeds, so a failed start holds none through this
// call.
LONG CBtDialupApp::Start() {
  const LONG status = CBtApp::Start();
  if (status == 0) TakeComPort();
  return status;
}

// Adopts a link that is already up: the handle and port come from the caller, and no port is
// reserved here.
void CBtDialupApp::AttachAutoConnect(UINT16 handle, BYTE port) {
  hub_script::Note(ClassName() + "::AttachAutoConnect(" + std::to_string(handle) + ", " + std::to_string(port) + ")");
  m_handle = handle;
  m_comPort = port;
  m_connected = TRUE;
}

// Handing on its own class name keeps the statuses, notes and counts of fax clients apart from
// those of dial-up clients.
CBtFaxApp::CBtFaxApp(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                     const char* name)
    : CBtDialupApp("CBtFaxApp", context, callback, peer, uuid, name) {}

CBtLanAccessApp::CBtLanAccessApp(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                                 const char* name)
    : CBtDialupApp("CBtLanAccessApp", context, callback, peer, uuid, name) {}

// The GUID is the Bluetooth base UUID with the 16-bit class 0x1118 in its first field.
CBtBppApp::CBtBppApp(void* context, tBtOppCallback, tBtOppProgressCallback, const BD_ADDR peer, const char* name)
    : CBtApp("CBtBppApp", context, peer, GUID{0x1118, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}}, name) {}
LONG CBtBppApp::Push(const char16_t*) { return Scripted("Push"); }
// Takes its result from the operation status, while Push uses the start status, so the two can be
// scripted to differ.
LONG CBtBppApp::Abort() {
  hub_script::Note("CBtBppApp::Abort");
  return hub_script::OperationStatus(ClassName());
}

}  // namespace tarnwell
