/*
 * Keeps the table of listed channels and passes work about them between threads by posted
 * messages. PostSocketEvent looks a channel up and posts its event to one of two dispatch threads,
 * picked by service class; a third thread owns the idle timers, and an expired timer becomes a
 * close message. Messages and timer ids carry table indices, so an entry freed by
 * DeleteInfoFromSockList stays in place for reuse. Shutdown ends the endpoints' threads first,
 * then the dispatch threads, then the timer thread.
 */
#include "application/library/dunmere/rf_manager.h"

#include <cstring>
#include <mutex>

#include "application/library/apptrace/app_trace.h"
#include "application/library/dunmere/rf_endpoint.h"
#include "application/library/dunmere/service_classes.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/user/messages.h"
#include "platform/user/timers.h"
#include "platform/user/windows.h"

namespace dunmere {

std::atomic<std::uint32_t> g_sendDelay{0};

namespace {

// Thread messages of the timer window's thread: its timers are set and killed there.
constexpr UINT kStartTimer = WM_USER + 1;
constexpr UINT kStopTimer = WM_USER + 2;
constexpr DWORD kJoinWaitMs = 10000;
constexpr DWORD kToolWindow = 0x00000080;  // WS_EX_TOOLWINDOW

// A timer callback gets no context pointer, so OnIdleTimer finds the manager here.
CBTRfManager* g_manager = nullptr;

void OnIdleTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  // Window timers repeat, so this one is killed at its first expiry and asks for the close once.
  KillTimer(window, id);
  if (g_manager) g_manager->Post(g_manager->FirstThread(), WM_RFCOMM_CLOSE_CHANNEL, 0, static_cast<LPARAM>(id - 1));
}

HWND MakeTimerWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = 0x000B;
  windowClass.lpfnWndProc = &DefWindowProcW;
  windowClass.lpszClassName = u"BtTimerWindow";
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  return CreateWindowExW(kToolWindow, u"BtTimerWindow", u"", WS_POPUP, -10, -10, 0, 0, nullptr, nullptr, nullptr,
                         nullptr);
}

// Lives on the constructor's stack, so the timer thread may use it only until it sets ready.
struct TimerStart {
  CBTRfManager* manager;
  HWND* window;
  HANDLE ready;
};

// The manager, made at the first export call and deleted when the library is unloaded.
CBTRfApiManager* g_made = nullptr;
std::once_flag g_makeOnce;

// The library's unload handler. At dlclose the threads end and are joined before the manager and
// the library's code go. The loader runs it again at process exit, when the platform's per-thread
// state is already gone: the threads then end with the process.
__attribute__((destructor)) void UnloadManager() {
  if (!g_made || platform::kernel::ProcessEnding()) return;
  delete g_made;
  g_made = nullptr;
}

}  // namespace

CBTRfApiManager& Manager() {
  std::call_once(g_makeOnce, [] {
    platform::kernel::WatchProcessEnd();
    g_made = new CBTRfApiManager;
  });
  return *g_made;
}

void DeliverEvent(RfaChannel* channel, std::uint8_t type, std::uint16_t status, std::uint16_t length, void* data) {
  if (!channel || !channel->callback) return;
  RfEvent event{type, status, length, data};
  // The peer's address is stored before the callback, which can then read it from the channel.
  if (type == RFCOMM_EVT_OPEN && data) std::memcpy(channel->peerAddress, static_cast<RfConnInfo*>(data)->address, 6);
  try {
    channel->callback(channel, &event);
  } catch (...) {
  }
}

CBTRfManager::CBTRfManager() {
  g_manager = this;
  ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The timer window lives on a thread of its own that pumps its messages.
  TimerStart start{this, &timerWindow_, ready_};
  timerThread_ = CreateThread(nullptr, 0, &TimerThread, &start, 0, &timerThreadId_);
  if (timerThread_) WaitForSingleObject(ready_, INFINITE);
  if (!timerWindow_) return;
  for (int i = 0; i < 2; ++i) {
    threads_[i] = CreateThread(nullptr, 0, &DispatchThread, this, CREATE_SUSPENDED, &threadIds_[i]);
    if (!threads_[i]) continue;
    SetThreadPriority(threads_[i], THREAD_PRIORITY_ABOVE_NORMAL);
    ResumeThread(threads_[i]);
    WaitForSingleObject(ready_, INFINITE);  // its queue exists
  }
}

DWORD CBTRfManager::TimerThread(LPVOID parameter) {
  auto* start = static_cast<TimerStart*>(parameter);
  MSG msg;
  // Looking for a message makes the system create this thread's queue; a message posted before
  // that would be refused.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  HWND window = MakeTimerWindow();
  *start->window = window;
  // Set even when no window could be made, since the constructor waits without a time limit.
  SetEvent(start->ready);
  if (!window) return 0;
  // Timers are set and killed here, on the window's own thread; a window lost with its desktop is
  // made again.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd || (msg.message != kStartTimer && msg.message != kStopTimer)) {
      DispatchMessageW(&msg);
      continue;
    }
    if (!IsWindow(window)) window = MakeTimerWindow();
    // SetTimer with an id already in use on this window restarts that timer, so RestartIdleTimer
    // needs no stop first.
    if (msg.message == kStartTimer)
      SetTimer(window, msg.wParam, static_cast<UINT>(msg.lParam), &OnIdleTimer);
    else
      KillTimer(window, msg.wParam);
  }
  DestroyWindow(window);
  return 0;
}

DWORD CBTRfManager::DispatchThread(LPVOID parameter) {
  auto* manager = static_cast<CBTRfManager*>(parameter);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(manager->ready_);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) manager->Dispatch(msg);
  // Messages queued behind the quit (a send's own packet-handled message) are freed unhandled.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) Discard(msg);
  return 0;
}

CBTRfManager::~CBTRfManager() { Shutdown(); }

void CBTRfManager::Shutdown() {
  // The endpoints' threads end first, while the dispatch threads still take what they post: the
  // blocked calls end on the shut sockets, the listening endpoints are torn down.
  std::vector<std::shared_ptr<CBTRfCommBase>> endpoints;
  {
    // The copied references keep the endpoints alive while the calls below run without the lock,
    // which their threads need for PostSocketEvent.
    Locked guard(sockListLock);
    for (auto& entry : sockList)
      if (entry.endpoint) endpoints.push_back(entry.endpoint);
  }
  for (auto& endpoint : endpoints) endpoint->Abort();
  for (auto& endpoint : endpoints)
    if (auto* server = dynamic_cast<CBTRfCommServer*>(endpoint.get())) server->TearDown();
  // The ones left to end alone after a close end now too.
  JoinEndpointThreads(kJoinWaitMs);
  for (int i = 0; i < 2; ++i) {
    if (!threads_[i]) continue;
    PostThreadMessageW(threadIds_[i], WM_QUIT, 0, 0);
    WaitForSingleObject(threads_[i], kJoinWaitMs);
    CloseHandle(threads_[i]);
    threads_[i] = nullptr;
  }
  if (timerThread_) {
    PostThreadMessageW(timerThreadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(timerThread_, kJoinWaitMs);
    CloseHandle(timerThread_);
    timerThread_ = nullptr;
  }
  {
    // Cleared after the dispatch threads because queued messages refer to entries by index.
    Locked guard(sockListLock);
    sockList.clear();
  }
  if (ready_) CloseHandle(ready_);
  ready_ = nullptr;
  g_manager = nullptr;
}

// Called here and not left to the base destructor: by then the locks and the DeviceTable of this
// class would be gone while dispatch threads still ran.
CBTRfApiManager::~CBTRfApiManager() { Shutdown(); }

// Only a full queue is worth a retry: 1000 attempts 10 ms apart make about 10 seconds. On false
// nothing was queued, so the caller still owns what lParam points to.
bool CBTRfManager::Post(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (PostThreadMessageW(thread, message, wParam, lParam)) return true;
    if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return false;
    Sleep(10);
  }
  return false;
}

DWORD CBTRfManager::ThreadFor(const GUID& serviceClass) const {
  return ClassValue(serviceClass) == 0x1104 ? threadIds_[1] : threadIds_[0];
}

int CBTRfManager::PostSocketEvent(const CBTRfCommBase& endpoint, RfaChannel* channel, std::uint32_t kind, void* data,
                                  std::uint16_t length, std::atomic<SOCKET>* socket) {
  int index = -1;
  {
    // QueueSend's caller already holds this lock; a critical section lets the same thread enter
    // again.
    Locked guard(sockListLock);
    for (std::size_t i = 0; i < sockList.size(); ++i)
      if (sockList[i].inUse && sockList[i].channel == channel) {
        index = static_cast<int>(i);
        break;
      }
  }
  if (index < 0) return 0;
  // A posted message belongs to the dispatch thread. After a failed post only msg is freed here,
  // and data stays with the caller, as QueueSend shows by deleting its request.
  auto* msg = new RfMsg{kind, channel, 0, data, length, socket};
  if (Post(ThreadFor(endpoint.serviceClass), WM_RFCOMM_CALLBACK, static_cast<WPARAM>(index),
           reinterpret_cast<LPARAM>(msg)))
    return 1;
  delete msg;
  return 0;
}

int CBTRfManager::List(const std::shared_ptr<CBTRfCommBase>& endpoint, RfaChannel* channel, std::uint32_t role,
                       const GUID& serviceClass) {
  Locked guard(sockListLock);
  channel->idleTimerInterval = 0;
  std::size_t index = sockList.size();
  // Only a free entry of the same role is reused. With entry 0 a free server slot and entry 1 a
  // client in use, a new client gets index 2.
  for (std::size_t i = 0; i < sockList.size(); ++i)
    if (!sockList[i].endpoint && !sockList[i].inUse && sockList[i].role == role) {
      index = i;
      break;
    }
  if (index == sockList.size()) sockList.emplace_back();
  sockList[index] = SockInfo{channel, endpoint, role, 1, serviceClass};
  channel->inUse = 1;
  return static_cast<int>(index);
}

int CBTRfManager::FindByChannel(RfaChannel* channel) {
  Locked guard(sockListLock);
  for (std::size_t i = 0; i < sockList.size(); ++i)
    if (sockList[i].inUse && sockList[i].channel == channel) return static_cast<int>(i);
  return -1;
}

int CBTRfManager::FindByChannelRole(RfaChannel* channel, std::uint32_t role) {
  Locked guard(sockListLock);
  for (std::size_t i = 0; i < sockList.size(); ++i)
    if (sockList[i].inUse && sockList[i].channel == channel && sockList[i].role == role) return static_cast<int>(i);
  return -1;
}

// The shared reference keeps the endpoint valid after the lock is released, even if the entry is
// freed meanwhile.
std::shared_ptr<CBTRfCommBase> CBTRfManager::EndpointAt(int index) {
  Locked guard(sockListLock);
  if (index < 0 || static_cast<std::size_t>(index) >= sockList.size()) return nullptr;
  return sockList[static_cast<std::size_t>(index)].endpoint;
}

RfaChannel* CBTRfManager::ChannelAt(int index) {
  Locked guard(sockListLock);
  if (index < 0 || static_cast<std::size_t>(index) >= sockList.size()) return nullptr;
  const auto& entry = sockList[static_cast<std::size_t>(index)];
  return entry.endpoint ? entry.channel : nullptr;
}

int CBTRfManager::DeleteInfoFromSockList(RfaChannel* channel) {
  std::shared_ptr<CBTRfCommBase> endpoint;
  std::uint16_t classValue = 0;
  {
    Locked guard(sockListLock);
    std::size_t i = 0;
    for (; i < sockList.size(); ++i)
      if (sockList[i].inUse && sockList[i].channel == channel) break;
    if (i == sockList.size()) return 0;
    auto& entry = sockList[i];
    // Moved out so that the endpoint, if this was its last reference, is destroyed after the lock
    // is released. The entry keeps its role, which List compares before reuse.
    endpoint = std::move(entry.endpoint);
    classValue = ClassValue(entry.serviceClass);
    channel->inUse = 0;
    channel->idleTimerInterval = 0;
    entry.channel = nullptr;
    entry.inUse = 0;
  }
  endpoint.reset();  // its threads hold their own references
  apptrace::AppDebugTraceW(u"DeleteInfoFromSockList(guid=%x)\n", classValue);
  return 1;
}

int CBTRfManager::QueueClose(int index) {
  Locked guard(sockListLock);
  if (index < 0 || static_cast<std::size_t>(index) >= sockList.size()) return 0;
  const auto& entry = sockList[static_cast<std::size_t>(index)];
  if (!entry.endpoint) return 0;
  return Post(ThreadFor(entry.serviceClass), WM_RFCOMM_CLOSE_CHANNEL, 0, static_cast<LPARAM>(index)) ? 1 : 0;
}

bool CBTRfManager::QueueSend(const std::shared_ptr<CBTRfCommBase>& endpoint, const std::uint8_t* data,
                             std::uint32_t length, void* cookie) {
  if (!data || length == 0) return false;
  // Held from push_back to the post, so cookies are added to pendingPackets in the order of their
  // messages, and pop_back below removes this call's own cookie.
  Locked guard(sendQueueLock);
  std::atomic<SOCKET>* target = &endpoint->socket;
  if (auto* server = dynamic_cast<CBTRfCommServer*>(endpoint.get())) target = server->SendSocket();
  // The bytes are copied, so the caller may reuse its buffer on return; 100 is the wait in
  // milliseconds and 0 the bytes sent so far.
  auto* request = new SendRequest{target, std::vector<std::uint8_t>(data, data + length), 100, cookie, 0};
  endpoint->pendingPackets.push_back(cookie);
  // Sleeps with the send queue lock held, so sends on other channels wait too.
  if (const std::uint32_t delay = g_sendDelay.load()) Sleep(delay);
  if (!PostSocketEvent(*endpoint, endpoint->channel, WM_CALLBACK_RFCOMM_SEND_DATA, request,
                       static_cast<std::uint16_t>(length))) {
    endpoint->pendingPackets.pop_back();
    delete request;
    return false;
  }
  return true;
}

// Timer ids must not be 0, so index 0 travels as id 1 and OnIdleTimer subtracts the 1 again. The
// timer is set by the window's own thread, whichever thread calls this.
void CBTRfManager::StartIdleTimer(int index, std::uint32_t intervalMs) {
  if (timerWindow_)
    PostThreadMessageW(timerThreadId_, kStartTimer, static_cast<WPARAM>(index + 1), static_cast<LPARAM>(intervalMs));
}

void CBTRfManager::StopIdleTimer(int index) {
  if (timerWindow_) PostThreadMessageW(timerThreadId_, kStopTimer, static_cast<WPARAM>(index + 1), 0);
}

void CBTRfManager::RestartIdleTimer(RfaChannel* channel) {
  const int index = FindByChannel(channel);
  // An interval of 0 means no idle limit; List and DeleteInfoFromSockList both reset it to that.
  if (index < 0 || channel->idleTimerInterval == 0) return;
  StartIdleTimer(index, channel->idleTimerInterval);
}

}  // namespace dunmere
