/*
 * Keeps a list of paired audio devices that have an audio service installed, and connects a
 * device's voice and audio-sink services in turn on a background thread. Connect picks the usable
 * services under m_lock, stores the request and starts the thread, which issues each connection
 * through the hooks and waits on m_event until HAGConnectionState delivers the result. m_lock
 * guards the list, the thread handle and the timer state, while g_resultLock guards the target and
 * status shared with the callback. Requests are refused until Init has run and again after Deinit.
 */
#include "tarnwell/server/installed_headsets.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/base/clock.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/user/timers.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_link_commands.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

constexpr UINT16 kHeadset = 0x1108, kHandsFree = 0x111E, kAudioSink = 0x110B;
constexpr DWORD kFlagHeadset = 1, kFlagHandsFree = 2, kFlagAudioSink = 4;

bool Same(const BYTE* a, const BYTE* b) { return std::memcmp(a, b, sizeof(BD_ADDR)) == 0; }

// ---- The real hooks ------------------------------------------------------------------------------

int AddPaired(void* context, const BD_ADDR address, const DEV_CLASS devClass, const char*) {
  auto* out = static_cast<std::vector<std::pair<std::array<BYTE, 6>, std::array<BYTE, 3>>>*>(context);
  std::pair<std::array<BYTE, 6>, std::array<BYTE, 3>> entry;
  std::memcpy(entry.first.data(), address, 6);
  std::memcpy(entry.second.data(), devClass, 3);
  out->push_back(entry);
  return 1;
}
void RealPaired(std::vector<std::pair<std::array<BYTE, 6>, std::array<BYTE, 3>>>* out) {
  MsEnumPairedDevices(AddPaired, out);
}
bool RealInstalled(const BD_ADDR address, std::vector<UINT16>* classes) {
  // The array holds 32 entries and count goes in as its size. The loop checks both limits, so a
  // larger count coming back cannot run past the array.
  GUID services[32];
  DWORD count = 32;
  if (!MsEnumInstalledServices(address, services, &count)) return false;
  for (DWORD i = 0; i < count && i < 32; ++i) classes->push_back(static_cast<UINT16>(BtUuidToShort(services[i])));
  return true;
}
// False means there is no record for the device; true with an empty list means it is known but
// offers none of the three classes. The names are left empty.
bool RealAvailable(const BD_ADDR address, std::vector<std::pair<UINT16, std::string>>* services) {
  CStackLock lock("CInsHeadsets::Connect");
  const CBtRemDevInfo* rec = CBtRemDevInfo::Find(address);
  if (!rec) return false;
  for (UINT16 cls : {kHeadset, kHandsFree, kAudioSink}) {
    GUID uuid{};
    BtUuidFromShort(cls, &uuid);
    if (rec->HasService(uuid)) services->emplace_back(cls, std::string());
  }
  return true;
}
bool RealMakeKnown(const BD_ADDR address) {
  CStackLock lock("CInsHeadsets::Connect");
  if (CBtRemDevInfo::Find(address)) return true;
  BD_ADDR local{};
  BTM_ReadLocalBdAddr(local);
  // The pointer is not kept. Connect looks the device up by address again, so this relies on the
  // constructor entering the record where Find looks. A failed allocation gives false.
  return new (std::nothrow) CBtRemDevInfo(address, nullptr, IsDevicePaired(address, local),
                                          IsRememberedByMsStack(address), FALSE, FALSE) != nullptr;
}
void RealCancelSniff(const BD_ADDR address) { BTM_CancelSniffMode(address); }

// Filled by position, so the order must follow the members of InsHeadsetsHooks.
const InsHeadsetsHooks kRealHooks = {RealPaired,    RealInstalled,
                                     MsIsDeviceConnected, RealAvailable,
                                     RealMakeKnown, CBtComIf::HAGConnectHeadsetImpl,
                                     CBtComIf::AudioServiceConnected, HFAG_IsAgAccessAllowed,
                                     HFAG_IsAvAccessAllowed, RealCancelSniff};
// Atomic because the connecting thread reads it too.
std::atomic<const InsHeadsetsHooks*> g_headsetHooks{&kRealHooks};
const InsHeadsetsHooks& Hooks() { return *g_headsetHooks.load(); }

// The result of the current target's connection, set by the result callback (which may come with
// CStackLock held, so it never takes the headsets' own lock).
std::mutex g_resultLock;
// A copy of the request's target that the callback can compare without taking m_lock.
BD_ADDR g_target{};
// 0 means connected; it has meaning only once m_event was signalled for the current attempt.
LONG g_lastStatus = 0;

// Splits the address into four and two bytes for a %08x%04x format: 00:1C:11:22:33:44 prints as
// 001c11223344.
void TraceAddress(const char* format, const BD_ADDR a) {
  const unsigned high = (static_cast<unsigned>(a[0]) << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
  const unsigned low = (static_cast<unsigned>(a[4]) << 8) | a[5];
  TracePrintf(TRACE_TYPE_GENERIC, format, high, low);
}

}  // namespace

InsHeadsetsHooks InsHeadsetsRealHooks() { return kRealHooks; }

// Only the pointer is stored, so the caller's hooks must stay alive until they are replaced.
void CInsHeadsets::SetHooks(const InsHeadsetsHooks* hooks) { g_headsetHooks = hooks ? hooks : &kRealHooks; }

// Manual reset: a signal stays set until ConnectOne clears it, so one that comes just before the
// wait is not lost.
CInsHeadsets::CInsHeadsets() { m_event = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

CInsHeadsets& CInsHeadsets::Instance() {
  // Never deleted, so a thread or callback still running at process exit does not meet a destroyed
  // object.
  static CInsHeadsets* instance = new CInsHeadsets;
  return *instance;
}

bool CInsHeadsets::HasInstalledAudioService(const BD_ADDR address) {
  std::vector<UINT16> classes;
  // Services that cannot be read count as none, which makes Update drop the device from the list.
  if (!Hooks().installedServices(address, &classes)) return false;
  for (UINT16 cls : classes)
    if (cls == kAudioSink || cls == kHandsFree || cls == kHeadset) return true;
  return false;
}

bool CInsHeadsets::ListHas(const BD_ADDR address) {
  for (const auto& a : m_addresses)
    if (Same(a.data(), address)) return true;
  return false;
}
// Does not look for duplicates; Update asks ListHas first. The list helpers expect m_lock to be
// held.
void CInsHeadsets::ListAdd(const BD_ADDR address) {
  std::array<BYTE, 6> a;
  std::memcpy(a.data(), address, 6);
  m_addresses.push_back(a);
}
void CInsHeadsets::ListRemove(const BD_ADDR address) {
  for (auto it = m_addresses.begin(); it != m_addresses.end(); ++it)
    if (Same(it->data(), address)) {
      m_addresses.erase(it);
      return;
    }
}

// Returns a copy, so the caller can walk it without the lock.
std::vector<std::array<BYTE, 6>> CInsHeadsets::Listed() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_addresses;
}

bool CInsHeadsets::Stopped() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_stopped;
}

void CInsHeadsets::Init() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_stopped = false;
  m_addresses.clear();
  std::vector<std::pair<std::array<BYTE, 6>, std::array<BYTE, 3>>> paired;
  Hooks().pairedDevices(&paired);
  // The low five bits of the middle class byte are the major class, and 4 is audio/video: 0x24 &
  // 0x1F is 4, so service bits above do not matter.
  for (const auto& [address, devClass] : paired)
    if ((devClass[1] & 0x1F) == 4 && HasInstalledAudioService(address.data())) ListAdd(address.data());
  TracePrintf(TRACE_TYPE_GENERIC, "CInsHeadsets::Init: m_AddressesCnt=%d", static_cast<int>(m_addresses.size()));
}

// The handle is moved out of m_thread under the lock, so nobody else closes it. The wait then runs
// with m_lock released, because the connecting thread takes that lock in Stopped() and could
// otherwise not finish.
void CInsHeadsets::Deinit() {
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_stopped = true;
    thread = m_thread;
    m_thread = nullptr;
    if (m_timerActive && m_window) KillTimer(m_window, m_timerId);
    m_timerActive = FALSE;
  }
  SetEvent(m_event);
  if (thread) {
    const DWORD waited = WaitForSingleObject(thread, kDeinitWaitMs);
    if (waited != WAIT_OBJECT_0)
      TracePrintf(TRACE_TYPE_GENERIC, "***** CInsHeadsets::Deinit: WaitForSingleObject returned %d. err=%d",
                  static_cast<int>(waited), static_cast<int>(GetLastError()));
    CloseHandle(thread);
  }
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_addresses.clear();
}

// Busy while a connecting thread has not ended.
static bool ThreadBusy(HANDLE thread) { return thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; }

BOOL CInsHeadsets::Update(const BD_ADDR address) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_stopped) {
    TracePrintf(TRACE_TYPE_GENERIC, "***** CInsHeadsets::Update: Stopped");
    return 0;
  }
  if (ThreadBusy(m_thread)) {
    TracePrintf(TRACE_TYPE_GENERIC, "***** CInsHeadsets::Update: Busy");
    return 0;
  }
  // Goes backwards so that erasing an entry does not shift those still to be visited. This pass
  // also drops listed devices that are no longer among the paired ones and have lost their
  // service.
  for (std::size_t i = m_addresses.size(); i-- > 0;)
    if (!HasInstalledAudioService(m_addresses[i].data())) m_addresses.erase(m_addresses.begin() + i);
  BOOL added = 0;
  std::vector<std::pair<std::array<BYTE, 6>, std::array<BYTE, 3>>> paired;
  Hooks().pairedDevices(&paired);
  for (const auto& [a, devClass] : paired) {
    if (!HasInstalledAudioService(a.data())) {
      TraceAddress("CInsHeadsets::UpdateCB: Is not installed bda=%08x%04x", a.data());
      ListRemove(a.data());
    } else if ((devClass[1] & 0x1F) != 4) {
      TraceAddress("CInsHeadsets::UpdateCB: Non-audio class bda=%08x%04x", a.data());
      ListRemove(a.data());
    } else {
      if (!ListHas(a.data())) {
        ListAdd(a.data());
        TraceAddress("CInsHeadsets::UpdateCB: Sucessfully added bda=%08x%04x", a.data());
      }
      // Set for a device that was listed before as well, not just for one added in this call.
      if (Same(a.data(), address)) added = 1;
    }
  }
  return added;
}

// A result of 1 means that the thread was started, not that anything is connected; the outcome
// comes later through the callback. A request made while a thread runs is refused, not queued.
BOOL CInsHeadsets::Connect(const BD_ADDR address, const Request& request) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_stopped) {
    TracePrintf(TRACE_TYPE_GENERIC, "***** CInsHeadsets::Connect: Stopped");
    return 0;
  }
  if (ThreadBusy(m_thread)) {
    TracePrintf(TRACE_TYPE_GENERIC, "***** CInsHeadsets::Connect: Busy");
    return 0;
  }
  std::vector<UINT16> installed;
  // One bit per installed audio class, so headset plus audio sink gives 1 | 4 = 5; other classes
  // add nothing.
  DWORD flags = 0;
  if (Hooks().installedServices(address, &installed))
    for (UINT16 cls : installed)
      flags |= cls == kHeadset ? kFlagHeadset : cls == kHandsFree ? kFlagHandsFree : cls == kAudioSink ? kFlagAudioSink : 0;
  if (!flags) {
    TracePrintf(TRACE_TYPE_GENERIC, "***** CInsHeadsets::Connect: no installed services");
    return 0;
  }
  // The thread reads these and the names without a lock, so they are written only after ThreadBusy
  // has shown that no thread runs. Clearing them keeps the last device's choice from being used
  // for this one.
  m_uuidHf = m_uuidAv = 0;
  std::vector<std::pair<UINT16, std::string>> services;
  if (!Hooks().availableServices(address, &services)) {
    TracePrintf(TRACE_TYPE_GENERIC, "***** CInsHeadsets::Connect: GAPGetAvailableServices will retry");
    services.clear();
    // An unknown device gets a record and one more lookup; if either fails, the request ends here.
    if (!Hooks().makeDeviceKnown(address) || !Hooks().availableServices(address, &services)) return 0;
  }
  // A service must be both installed and available. Voice has a single slot, where hands-free wins
  // whatever the order: 0x1108 then 0x111E ends as 0x111E, and the reverse order leaves 0x111E in
  // place because headset fills only an empty slot.
  for (const auto& [cls, name] : services) {
    if (cls == kHeadset && (flags & kFlagHeadset)) {
      if (!Hooks().agAllowed()) {
        TracePrintf(TRACE_TYPE_GENERIC, "CInsHeadsets::Connect: ignore disabled HSP");
      } else if (!m_uuidHf) {
        m_uuidHf = kHeadset;
        std::snprintf(m_hfName, sizeof m_hfName, "%s", name.c_str());
      }
    } else if (cls == kHandsFree && (flags & kFlagHandsFree)) {
      if (!Hooks().agAllowed()) {
        TracePrintf(TRACE_TYPE_GENERIC, "CInsHeadsets::Connect: ignore disabled HF");
      } else {
        m_uuidHf = kHandsFree;
        std::snprintf(m_hfName, sizeof m_hfName, "%s", name.c_str());
      }
    } else if (cls == kAudioSink && (flags & kFlagAudioSink)) {
      if (!Hooks().avAllowed()) {
        TracePrintf(TRACE_TYPE_GENERIC, "CInsHeadsets::Connect: ignore disabled AV SINK");
      } else {
        m_uuidAv = kAudioSink;
        std::snprintf(m_avName, sizeof m_avName, "%s", name.c_str());
      }
    }
  }
  if (!m_uuidHf && !m_uuidAv) return 0;
  m_request = request;
  // Callers leave target zeroed, so it is filled in after the copy.
  std::memcpy(m_request.target, address, sizeof(BD_ADDR));
  {
    // Set before the thread starts, so that the first result already finds the right target.
    std::lock_guard<std::mutex> result(g_resultLock);
    std::memcpy(g_target, address, sizeof g_target);
  }
  // The last thread has ended, but its handle stays open until here or Deinit, since the thread
  // does not close it itself.
  if (m_thread) CloseHandle(m_thread);
  m_thread = CreateThread(nullptr, 0, ConnectingThread, this, 0, nullptr);
  return m_thread ? 1 : 0;
}

// Voice goes first and only voice is retried. kHeadset stands for either voice class, because
// ConnectOne uses whichever one Connect picked. There is no callback, so the results stay inside
// this class.
BOOL CInsHeadsets::ConnectAfterPair(const BD_ADDR address) {
  Request r;
  r.skipAclWait = 1;
  r.retryFirst = 1;
  r.first = kHeadset;
  r.second = kAudioSink;
  r.byUser = 1;
  return Connect(address, r);
}

BOOL CInsHeadsets::ConnectByUser(const BD_ADDR address, UINT16 serviceClass, tBtAudioCallback callback,
                                 void* userData) {
  Request r;
  r.skipAclWait = 1;
  r.retrySecond = 1;
  r.first = serviceClass;
  // The other kind of service follows the one asked for: 0x110B is followed by 0x1108, while
  // 0x1108 or 0x111E is followed by 0x110B. Only this second one is retried.
  r.second = serviceClass == kAudioSink ? kHeadset : kAudioSink;
  r.byUser = 1;
  r.callback = callback;
  r.userData = userData;
  return Connect(address, r);
}

DWORD CInsHeadsets::ConnectingThread(LPVOID self) {
  static_cast<CInsHeadsets*>(self)->RunConnection();
  return 0;
}

// True when the service is connected or the device has none of this kind, so a missing service
// does not keep the other from its turn.
bool CInsHeadsets::ConnectOne(UINT16 cls) {
  UINT16 mapped = 0;
  const char* name = "";
  if (cls == kAudioSink) {
    mapped = m_uuidAv;
    name = m_avName;
  } else if (cls == kHeadset || cls == kHandsFree) {
    mapped = m_uuidHf;
    name = m_hfName;
  }
  if (!mapped) return true;
  // The event may still be set from an earlier result, which would end the wait below at once.
  ResetEvent(m_event);
  // Device down sets the stop before it signals the event: a stop that came before the reset is
  // seen here, one that comes later ends the wait.
  if (Stopped()) return false;
  if (Hooks().serviceConnected(mapped)) return true;
  const LONG status = Hooks().connect(nullptr, HAGConnectionState, m_request.target, name, mapped, m_request.byUser);
  // The request was not accepted, so there is no result to wait for.
  if (status != 0) return false;
  // Deinit signals the same event. The status read below may then be an old one, but RunConnection
  // checks Stopped() before it uses the return value.
  if (WaitForSingleObject(m_event, kResultWaitMs) != WAIT_OBJECT_0) return false;
  std::lock_guard<std::mutex> result(g_resultLock);
  if (g_lastStatus == 0) {
    TracePrintf(TRACE_TYPE_GENERIC, "Connected(%x).", mapped);
    return true;
  }
  TracePrintf(TRACE_TYPE_GENERIC, "Connection(%x) failed. result=%d", mapped, static_cast<int>(g_lastStatus));
  return false;
}

void CInsHeadsets::RunConnection() {
  // A reference into m_request, read without m_lock; it holds because Connect does not replace the
  // request while this thread runs.
  Request& r = m_request;
  if (!r.skipAclWait) {
    const std::uint64_t start = platform::clock::NowMs();
    bool down = false;
    for (;;) {
      if (!Hooks().deviceConnected(r.target)) {
        down = true;
        break;
      }
      if (platform::clock::NowMs() - start >= kAclDownWaitMs) break;
      Sleep(kAclPollMs);
    }
    if (!down) {
      TracePrintf(TRACE_TYPE_GENERIC, "CInsHeadsets::ConnectingThread: Headset is connected already");
      return;
    }
  }
  const UINT16 order[2] = {r.first, r.second};
  for (int i = 0; i < 2; ++i) {
    bool ok = ConnectOne(order[i]);
    if (Stopped()) {
      TracePrintf(TRACE_TYPE_GENERIC, "CInsHeadsets::ConnectingThread: thread is stopped");
      return;
    }
    // Cleared before the second attempt, so each service is retried at most once and
    // IsRetryPending no longer announces a retry that has begun.
    BOOL& retry = i == 0 ? r.retryFirst : r.retrySecond;
    if (!ok && retry) {
      retry = 0;
      Sleep(kRetryDelayMs);
      ok = ConnectOne(order[i]);
      if (Stopped()) return;
    }
    // A failure ends the whole run. After pairing, for example, voice that fails twice, 500 ms
    // apart, means the audio sink is not tried.
    if (!ok) return;
  }
}

void CInsHeadsets::HAGConnectionState(void*, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                      UINT16 serviceClass, LONG status) {
  CInsHeadsets& self = Instance();
  {
    std::lock_guard<std::mutex> result(g_resultLock);
    // A result for another device must not wake the thread. The status is stored before the event
    // is set, so the woken thread reads the new value.
    if (Same(peer, g_target)) {
      g_lastStatus = status;
      SetEvent(self.m_event);
    }
  }
  // Called after g_resultLock is released, and for every peer, even one that is not the current
  // target.
  if (self.m_request.callback) self.m_request.callback(self.m_request.userData, peer, devClass, name, serviceClass, status);
}

bool CInsHeadsets::WaitConnectingThread(DWORD timeoutMs) {
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_thread) return true;
    // Connect or Deinit may close m_thread once the lock is released, so the wait uses a handle of
    // its own. It runs without m_lock because the thread needs that lock to finish.
    if (!DuplicateHandle(GetCurrentProcess(), m_thread, GetCurrentProcess(), &thread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return false;
  }
  const bool ended = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

BOOL CInsHeadsets::IsConnectingTo(const BD_ADDR address) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The target stays in m_request after the thread has ended, so the address alone does not prove
  // a running connection.
  return ThreadBusy(m_thread) && Same(m_request.target, address);
}

// Covers the second service only, and does not look at whether the thread still runs.
BOOL CInsHeadsets::IsRetryPending(const BD_ADDR address) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return Same(m_request.target, address) ? m_request.retrySecond : 0;
}

// Returns 1 only when the timer was started. A running thread refuses the request and cancels a
// waiting timer; a timer already waiting keeps its own address and service.
BOOL CInsHeadsets::ConnectSecondService(const BD_ADDR address, UINT16 serviceClass) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_stopped) return 0;
  if (ThreadBusy(m_thread)) {
    if (m_timerActive) {
      TracePrintf(TRACE_TYPE_GENERIC, "***** CInsHeadsets::ConnectSecondService: Killing autoconnect timer");
      KillTimer(m_window, m_timerId);
      m_timerActive = FALSE;
    }
    return 0;
  }
  if (m_timerActive || Hooks().serviceConnected(serviceClass)) return 0;
  std::memcpy(m_secondAddress, address, sizeof m_secondAddress);
  m_secondUuid = serviceClass;
  m_timerActive = TRUE;
  // With no timer procedure, the 4-second tick arrives as a WM_TIMER message at the window.
  SetTimer(m_window, m_timerId, kSecondServiceMs, nullptr);
  return 1;
}

void CInsHeadsets::OnAutoconnTimer() {
  BD_ADDR address;
  UINT16 cls = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Window timers repeat until they are killed, and this one is meant to fire once.
    if (m_window) KillTimer(m_window, m_timerId);
    // A tick may already be in the message queue when the timer is cancelled; the cleared flag
    // makes it do nothing.
    if (!m_timerActive) return;
    m_timerActive = FALSE;
    std::memcpy(address, m_secondAddress, sizeof address);
    cls = m_secondUuid;
  }
  // The device may have connected the service by itself during the four seconds.
  if (Hooks().serviceConnected(cls)) return;
  Hooks().cancelSniff(address);
  // The first service stays 0, which ConnectOne passes over as having nothing to connect, so the
  // run goes straight to the second, with one retry.
  Request r;
  r.skipAclWait = 1;
  r.retrySecond = 1;
  r.second = cls;
  Connect(address, r);
}

// Needed before ConnectSecondService, whose timer uses this window and id.
void CInsHeadsets::InitAutoconn(HWND window, UINT_PTR timerId, UINT) {
  CInsHeadsets& self = Instance();
  std::lock_guard<std::recursive_mutex> guard(self.m_lock);
  self.m_window = window;
  self.m_timerId = timerId;
}

void CInsHeadsets::AutoconnTimer() { Instance().OnAutoconnTimer(); }

// ---- The hub's side --------------------------------------------------------------------------------

void CInsHeadsetsHub::Init() { CInsHeadsets::Instance().Init(); }
void CInsHeadsetsHub::Deinit() { CInsHeadsets::Instance().Deinit(); }
bool CInsHeadsetsHub::Stopped() { return CInsHeadsets::Instance().Stopped(); }
BOOL CInsHeadsetsHub::ConnectByUser(const BD_ADDR peer, UINT16 serviceClass, tBtAudioCallback callback,
                                    void* context) {
  return CInsHeadsets::Instance().ConnectByUser(peer, serviceClass, callback, context);
}

BOOL CInsHeadsetsHub::CheckForExistingConnection(const BD_ADDR peer) {
  // Tries port handles 1 to 20. A result of 0 marks a connected port, and only then is the address
  // compared.
  for (PORT_HANDLE handle = 1; handle <= 20; ++handle) {
    BD_ADDR connected{};
    UINT16 lcid = 0;
    if (PORT_CheckConnection(handle, connected, &lcid) == 0 && Same(connected, peer)) return TRUE;
  }
  return FALSE;
}

}  // namespace tarnwell
