// The one channel manager of the library: the SockList, the locks, the two dispatch threads on
// which every event is delivered, the timer window with its own thread, the send queue, and the
// UserList and DeviceTable beside it. Made at the first export call; torn down when the library
// is unloaded (not at process exit, where its threads end with the process).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "application/library/dunmere/dunmere_api.h"
#include "platform/base/guid.h"
#include "platform/kernel/critical_section.h"
#include "platform/kernel/threads.h"
#include "platform/net/winsock.h"
#include "platform/user/messages.h"

namespace dunmere {

class CBTRfCommBase;

// Thread messages of the dispatch threads.
inline constexpr UINT WM_RFCOMM_OPEN_CLIENT = 0x467;
inline constexpr UINT WM_RFCOMM_CLOSE_CHANNEL = 0x468;
inline constexpr UINT WM_RFCOMM_CALLBACK = 0x469;

// Kinds of the callback messages.
inline constexpr std::uint32_t WM_CALLBACK_RFCOMM_OPEN = 0x46A;
inline constexpr std::uint32_t WM_CALLBACK_RFCOMM_OPEN_IND = 0x46B;
inline constexpr std::uint32_t WM_CALLBACK_RFCOMM_CONNECTED = 0x46C;
inline constexpr std::uint32_t WM_CALLBACK_RFCOMM_CLOSE = 0x46D;
inline constexpr std::uint32_t WM_CALLBACK_RFCOMM_CLOSE_IND = 0x46E;
inline constexpr std::uint32_t WM_CALLBACK_RFCOMM_DATA_IND = 0x46F;
inline constexpr std::uint32_t WM_CALLBACK_RFCOMM_SEND_DATA = 0x470;
inline constexpr std::uint32_t WM_CALLBACK_RFCOMM_PACKET_HANDLED = 0x471;

inline constexpr std::uint32_t kServerRole = 1;
inline constexpr std::uint32_t kClientRole = 0;

// A critical section and its guard.
class Lock {
 public:
  Lock() { InitializeCriticalSection(&section_); }
  ~Lock() { DeleteCriticalSection(&section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

class Locked {
 public:
  explicit Locked(Lock& lock) : lock_(lock) { lock_.Enter(); }
  ~Locked() { lock_.Leave(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Lock& lock_;
};

struct SockInfo {
  RfaChannel* channel = nullptr;
  std::shared_ptr<CBTRfCommBase> endpoint;  // null when the entry is free
  std::uint32_t role = 0;
  std::uint32_t inUse = 0;
  GUID serviceClass{};
};

struct SendRequest {
  std::atomic<SOCKET>* socket;
  std::vector<std::uint8_t> data;
  std::uint32_t waitMs;
  void* cookie;
  std::uint32_t sent = 0;  // bytes already taken by the socket
};

struct RfMsg {
  std::uint32_t kind = 0;
  RfaChannel* channel = nullptr;
  std::uint16_t status = 0;
  void* data = nullptr;
  std::uint16_t length = 0;
  std::atomic<SOCKET>* socket = nullptr;
};

struct OpenClientRequest {
  GUID serviceClass;
  RfaChannel* channel;
  std::uint32_t reserved;
  std::uint64_t remoteAddress;
  std::shared_ptr<CBTRfCommBase> endpoint;
};

struct DeviceEntry {
  std::uint32_t inUse = 0;
  std::uint8_t address[6] = {};
};

class CBTRfManager {
 public:
  CBTRfManager();
  virtual ~CBTRfManager();

  // Posts a socket event of the endpoint's channel to its dispatch thread; 0 when the channel is
  // not listed.
  int PostSocketEvent(const CBTRfCommBase& endpoint, RfaChannel* channel, std::uint32_t kind, void* data,
                      std::uint16_t length, std::atomic<SOCKET>* socket = nullptr);
  int List(const std::shared_ptr<CBTRfCommBase>& endpoint, RfaChannel* channel, std::uint32_t role,
           const GUID& serviceClass);
  int FindByChannel(RfaChannel* channel);
  int FindByChannelRole(RfaChannel* channel, std::uint32_t role);
  std::shared_ptr<CBTRfCommBase> EndpointAt(int index);
  RfaChannel* ChannelAt(int index);
  // 1, or 0 when the channel is not listed.
  int DeleteInfoFromSockList(RfaChannel* channel);
  int QueueClose(int index);
  // SockList lock held by the caller. False for a null pointer or length 0.
  bool QueueSend(const std::shared_ptr<CBTRfCommBase>& endpoint, const std::uint8_t* data, std::uint32_t length,
                 void* cookie);
  void RestartIdleTimer(RfaChannel* channel);
  void StartIdleTimer(int index, std::uint32_t intervalMs);
  void StopIdleTimer(int index);
  // Dispatch thread 2 for class 0x1104, 1 otherwise.
  DWORD ThreadFor(const GUID& serviceClass) const;
  DWORD FirstThread() const { return threadIds_[0]; }
  // Posts to a dispatch thread, retrying while its queue is full.
  bool Post(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam);

  std::vector<SockInfo> sockList;  // SockList lock
  Lock sockListLock;
  Lock sendQueueLock;
  Lock asyncConnectLock;

 protected:
  void Shutdown();

 private:
  static DWORD DispatchThread(LPVOID manager);
  static DWORD TimerThread(LPVOID manager);
  void Dispatch(const MSG& msg);
  // Frees what a dispatch thread message carries without handling it.
  static void Discard(const MSG& msg);

  HANDLE threads_[2] = {};
  DWORD threadIds_[2] = {};
  HANDLE timerThread_ = nullptr;
  DWORD timerThreadId_ = 0;
  HWND timerWindow_ = nullptr;
  HANDLE ready_ = nullptr;
};

class CBTRfApiManager final : public CBTRfManager {
 public:
  CBTRfApiManager() = default;
  ~CBTRfApiManager() override;

  Lock apiLock;
  Lock userListLock;
  // The DeviceTable has a lock of its own, taken alone.
  Lock deviceLock;
  std::vector<DeviceEntry> deviceTable;
};

// The manager, made on first use.
CBTRfApiManager& Manager();

// The send delay of BTRF_EnableSendDelayMode (milliseconds, 0 off).
extern std::atomic<std::uint32_t> g_sendDelay;

// Delivers an event to the channel's callback, dropping whatever it throws.
void DeliverEvent(RfaChannel* channel, std::uint8_t type, std::uint16_t status, std::uint16_t length, void* data);

}  // namespace dunmere
