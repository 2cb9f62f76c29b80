/*
 * Gives server and client endpoints their common base and the socket, thread and address helpers
 * they share. The first endpoint alive starts Winsock and the last one gone cleans it up. A thread
 * started here carries a counted reference to its endpoint, and a duplicate of its handle goes
 * into a process-wide list, so JoinEndpointThreads can still wait for it after StopThread has
 * closed the owner's handle.
 */
#include "application/library/dunmere/rf_endpoint.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "application/library/apptrace/app_trace.h"
#include "platform/base/clock.h"
#include "platform/kernel/events.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/registry/registry.h"

namespace dunmere {
namespace {

std::atomic<int> g_liveEndpoints{0};
constexpr DWORD kStopWaitMs = 300000;
constexpr std::uint32_t kDefaultMtu = 200;

// Splits milliseconds into whole seconds and the rest in microseconds: 1500 becomes 1 s and 500000
// us.
TIMEVAL TimeoutOf(std::uint32_t waitMs) {
  return TIMEVAL{static_cast<LONG>(waitMs / 1000), static_cast<LONG>((waitMs % 1000) * 1000)};
}

// 1 ready, 0 time-out, -1 failed.
int WaitFor(SOCKET socket, std::uint32_t waitMs, bool write) {
  WINSOCK_FD_SET set{};
  set.fd_count = 1;
  set.fd_array[0] = socket;
  const TIMEVAL timeout = TimeoutOf(waitMs);
  const int ready = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr,
                           waitMs == 0xFFFFFFFFu ? nullptr : &timeout);
  if (ready == SOCKET_ERROR) return -1;
  return ready > 0 ? 1 : 0;
}

}  // namespace

CBTRfCommBase::CBTRfCommBase(CBTRfManager* owner, bool server) : serverFlag(server ? 1 : 0), manager(owner) {
  if (g_liveEndpoints.fetch_add(1) == 0) {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) apptrace::AppDebugTraceW(u"Unable to initialize Winsock version 2.2\n");
  }
  event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CBTRfCommBase::~CBTRfCommBase() {
  if (event) CloseHandle(event);
  if (g_liveEndpoints.fetch_sub(1) == 1) WSACleanup();
}

int WaitAndReceive(SOCKET socket, std::uint32_t waitMs, std::uint8_t* buffer) {
  if (socket == INVALID_SOCKET || !buffer) return 0;
  const int ready = WaitFor(socket, waitMs, false);
  if (ready < 0) {
    apptrace::AppDebugTraceW(u"select error=%d\n", WSAGetLastError());
    return -1;
  }
  if (ready == 0) return 0;
  // No length is passed in, so buffer must have room for kReceiveBufferSize bytes.
  const int count = recv(socket, reinterpret_cast<char*>(buffer), kReceiveBufferSize, 0);
  // recv gives 0 when the peer has closed; that becomes -1 because 0 already means that nothing
  // came in time.
  return count > 0 ? count : -1;
}

int WaitAndSend(SOCKET socket, std::uint32_t waitMs, const std::uint8_t* data, std::uint32_t length,
                std::uint32_t* offset) {
  if (!data) return 0;
  if (WaitFor(socket, waitMs, true) <= 0) return 0;
  // Every byte is handed over before the send counts as done.
  const std::uint32_t start = *offset;
  // With length 1000, a send that takes 600 moves *offset to 600 and the loop goes on with the
  // last 400. If that next send fails, the result is -1 and *offset stays 600; a retry from there
  // returns 400.
  while (*offset < length) {
    const int count = send(socket, reinterpret_cast<const char*>(data + *offset), static_cast<int>(length - *offset), 0);
    if (count == SOCKET_ERROR) return -1;
    *offset += static_cast<std::uint32_t>(count);
  }
  return static_cast<int>(length - start);
}

void StopThread(HANDLE* thread) {
  if (!*thread || *thread == INVALID_HANDLE_VALUE) return;
  const DWORD waited = WaitForSingleObject(*thread, kStopWaitMs);
  if (waited == WAIT_TIMEOUT) {
    // The thread holds its own reference to what it uses and ends by itself once its call returns.
    apptrace::AppDebugTraceW(u"KillThread(TerminateThread),id=(%x)\n",
                             static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(*thread)));
  } else if (waited == WAIT_FAILED) {
    apptrace::AppDebugTraceW(u"KillThread(WaitForSingleObject fail),error=(%d)\n", GetLastError());
  }
  // Closing the handle doesn't end the thread; Track's duplicate stays open for
  // JoinEndpointThreads.
  CloseHandle(*thread);
  *thread = INVALID_HANDLE_VALUE;
}

std::uint32_t SocketMtu() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenlan\\Lanternway", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return kDefaultMtu;
  DWORD value = 0, size = sizeof value, type = 0;
  const LSTATUS status = RegQueryValueExA(key, "SocketMute", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD) return kDefaultMtu;
  return value;
}

namespace {
struct ThreadArgument {
  std::shared_ptr<CBTRfCommBase> endpoint;
};

// Handles of the endpoint threads that may still run, so that unloading waits for them: a thread
// left to end alone still runs the library's code.
struct EndpointThreads {
  std::mutex lock;
  std::vector<HANDLE> handles;
};

EndpointThreads& LiveThreads() {
  static EndpointThreads threads;
  return threads;
}

void Track(HANDLE thread) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return;
  auto& live = LiveThreads();
  std::lock_guard<std::mutex> guard(live.lock);
  // Ended threads are swept out at each new start, which keeps the list from growing with every
  // connection; a wait of 0 only asks whether the thread is over.
  std::erase_if(live.handles, [](HANDLE h) {
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(h);
    return true;
  });
  live.handles.push_back(copy);
}
}  // namespace

// Hands back a suspended thread that the caller must resume. Until TakeEndpoint runs on it, the
// heap argument owns the reference.
HANDLE StartEndpointThread(const std::shared_ptr<CBTRfCommBase>& endpoint, LPTHREAD_START_ROUTINE start,
                           DWORD* threadId) {
  auto* argument = new ThreadArgument{endpoint};
  HANDLE thread = CreateThread(nullptr, 0, start, argument, CREATE_SUSPENDED, threadId);
  if (!thread) {
    delete argument;
    return nullptr;
  }
  Track(thread);
  return thread;
}

bool JoinEndpointThreads(DWORD waitMs) {
  std::vector<HANDLE> handles;
  {
    auto& live = LiveThreads();
    std::lock_guard<std::mutex> guard(live.lock);
    // Taking the list out keeps the lock free during the waits. waitMs counts for each handle in
    // turn: three threads that don't end, at 10000 ms each, take 30 seconds.
    handles.swap(live.handles);
  }
  bool all = true;
  for (HANDLE h : handles) {
    if (WaitForSingleObject(h, waitMs) != WAIT_OBJECT_0) all = false;
    CloseHandle(h);
  }
  return all;
}

// Must run exactly once per thread, as it also frees the heap argument.
std::shared_ptr<CBTRfCommBase> TakeEndpoint(LPVOID parameter) {
  std::unique_ptr<ThreadArgument> argument(static_cast<ThreadArgument*>(parameter));
  return std::move(argument->endpoint);
}

// For 0x010203040506 the shift goes from 40 down to 0, giving 01 first and 06 last; bits above the
// 48th are dropped.
void AddressBytes(std::uint64_t address, std::uint8_t* out) {
  for (int i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(address >> (8 * (5 - i)));
}

std::uint64_t AddressValue(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace dunmere
