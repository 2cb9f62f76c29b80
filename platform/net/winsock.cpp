/*
 * Implements the Winsock calls on top of SocketImpl objects, kept in one process-wide table under
 * a single lock. A call looks its SOCKET up, takes a shared reference, and runs the family's
 * method with the lock released, so a blocked call does not hold up the others and closesocket can
 * cancel it. WSAStartup has to come first, and the last WSACleanup empties the table. For
 * WSAAsyncSelect, helper threads make connects and wait for connection ends, then post the outcome
 * to the window if the selection still asks for it. Errors travel as WSAE* numbers and become
 * SOCKET_ERROR plus the thread's last error at the public functions.
 */
#include "platform/net/winsock.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/kernel/threads.h"
#include "platform/net/address_family.h"
#include "platform/net/inet_sockets.h"
#include "platform/net/winsock_testing.h"
#include "platform/user/messages.h"
#include "platform/user/windows.h"

namespace platform::net {

namespace {

// The process's sockets. SOCKET values are multiples of 4 that are not reused, so a stale value
// finds nothing instead of another socket.
struct Sockets {
  // Guards all the members below. No SocketImpl method is called with it held, since those can
  // block, and a close from another thread needs the lock to end them.
  std::mutex lock;
  // WSAStartup calls not yet matched by WSACleanup. At 0, lookups fail with WSANOTINITIALISED.
  int startups = 0;
  // Goes up by 4 for each socket and is not reset by WSACleanup, so values from before a cleanup
  // stay stale: 0x100, 0x104, 0x108 and on.
  SOCKET next = 0x100;
  std::map<SOCKET, std::shared_ptr<SocketImpl>> open;
  std::map<int, SocketFactory> families{{AF_INET, InetSocketFactory()}};
  std::map<int, AddressWriter> writers;
  // WSAAsyncSelect's notifications by socket.
  struct Selection {
    HWND window = nullptr;
    UINT message = 0;
    LONG events = 0;
    std::uint64_t watch = 0;  // the thread that waits for the connection's end to post FD_CLOSE
  };
  // Starts at 1 because a watch of 0 in a selection means that no thread is waiting.
  std::uint64_t nextWatch = 1;
  std::map<SOCKET, Selection> selections;
  // Test controls: remaining failures and their error, by kind of call.
  struct Failures {
    int count = 0;
    int error = 0;
  };
  std::map<testing::FailingCall, Failures> failures;
};

Sockets& State() {
  // Never destroyed, so helper threads still running while the process exits keep a valid lock and
  // tables.
  static Sockets* state = new Sockets;  // lives for the process
  return *state;
}

int Fail(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

// The socket behind s, or null with the last error set.
std::shared_ptr<SocketImpl> Find(SOCKET s) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (st.startups == 0) {
    WSASetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  auto it = st.open.find(s);
  if (it == st.open.end()) {
    WSASetLastError(WSAENOTSOCK);
    return nullptr;
  }
  // The copy of the shared_ptr, made under the lock, keeps the object alive for the caller even if
  // closesocket removes it from the table a moment later.
  return it->second;
}

// Success leaves the thread's last error as it was; only a failure writes it.
int Result(int err, int value) { return err ? Fail(err) : value; }

Sockets::Selection SelectionOf(SOCKET s) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  auto it = st.selections.find(s);
  // Returns a copy, usable without the lock. A socket without a selection gives a null window and
  // no events, so callers need only test those.
  return it == st.selections.end() ? Sockets::Selection{} : it->second;
}

bool StillOpen(SOCKET s) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.open.count(s) != 0;
}

// FD_CLOSE: a thread per socket waits, a slice at a time, for its connection's end and posts it
// (error 0 when the peer closed it, its loss otherwise). It ends without a word once the socket is
// closed or shut down here, or FD_CLOSE is no longer asked for.
constexpr std::uint32_t kEndWatchSliceMs = 500;

// Holds a reference of its own to the socket, so after closesocket the object lives on until the
// watch thread has returned from its wait.
struct EndWatch {
  SOCKET s;
  std::uint64_t id;
  std::shared_ptr<SocketImpl> socket;
};

DWORD RunEndWatch(LPVOID parameter) {
  // The thread owns the work from here on and frees it on each return.
  std::unique_ptr<EndWatch> work(static_cast<EndWatch*>(parameter));
  auto& st = State();
  for (;;) {
    bool ended = false;
    int error = 0;
    // Waits without the lock. The slice bounds how long a changed selection goes unnoticed: one
    // cancelled just after a wait began is seen about 500 ms later, when the loop looks again.
    const int err = work->socket->WaitForEnd(kEndWatchSliceMs, &ended, &error);
    Sockets::Selection selection;
    {
      std::lock_guard<std::mutex> guard(st.lock);
      auto it = st.selections.find(work->s);
      // A selection cancelled (and perhaps made anew, with a watch of its own) ends this one.
      if (it == st.selections.end() || it->second.watch != work->id) return 0;
      const bool asked = (it->second.events & FD_CLOSE) != 0;
      if (err == 0 && !ended && asked) continue;  // still connected
      // Clearing the id marks the watch as finished, so that a later WSAAsyncSelect can start a
      // new one. It is done under the same lock as the test of the id, so it cannot wipe out a
      // newer watch's id.
      it->second.watch = 0;
      if (err || !asked) return 0;
      selection = it->second;
    }
    // Posted from the copy, after the lock is released. The low word carries the event and the
    // high word the error: a reset, WSAECONNRESET (10054, 0x2746), with FD_CLOSE (0x20) gives
    // 0x27460020.
    PostMessageW(selection.window, selection.message, work->s,
                 static_cast<LPARAM>(static_cast<std::uint32_t>(FD_CLOSE) | (static_cast<std::uint32_t>(error) << 16)));
    return 0;
  }
}

// Starts the FD_CLOSE watch of a socket whose selection asks for it, unless one runs; `renew` (the
// socket has just connected) replaces one that may have found it not yet connected.
void WatchForEnd(SOCKET s, const std::shared_ptr<SocketImpl>& socket, bool renew) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  auto it = st.selections.find(s);
  if (it == st.selections.end() || !(it->second.events & FD_CLOSE) || (it->second.watch && !renew)) return;
  // The fresh id is what retires an older watch on renewal: that thread finds a different number
  // in the selection and leaves without posting.
  auto work = std::make_unique<EndWatch>(EndWatch{s, st.nextWatch++, socket});
  it->second.watch = work->id;
  // Created with the lock held, so the new thread cannot examine the selection until this function
  // is done with it.
  HANDLE thread = CreateThread(nullptr, 0, &RunEndWatch, work.get(), 0, nullptr);
  if (!thread) {
    it->second.watch = 0;
    return;
  }
  // Given up only once the thread exists; before that, a failed CreateThread leaves the work to be
  // freed here.
  work.release();
  CloseHandle(thread);
}

// A connect made in the background for WSAAsyncSelect; its outcome is posted as FD_CONNECT.
struct BackgroundConnect {
  SOCKET s;
  std::shared_ptr<SocketImpl> socket;
  std::vector<char> name;
};

DWORD RunBackgroundConnect(LPVOID parameter) {
  std::unique_ptr<BackgroundConnect> work(static_cast<BackgroundConnect*>(parameter));
  // Blocks this thread until the outcome is known, although WSAAsyncSelect made the socket
  // non-blocking; the family's Connect waits all the same.
  const int err = work->socket->Connect(reinterpret_cast<const sockaddr*>(work->name.data()),
                                        static_cast<int>(work->name.size()));
  // A socket closed meanwhile reports nothing; nor does one whose notifications were cancelled.
  if (!StillOpen(work->s)) return 0;
  const Sockets::Selection selection = SelectionOf(work->s);
  if (selection.window && (selection.events & FD_CONNECT))
    PostMessageW(selection.window, selection.message, work->s,
                 static_cast<LPARAM>(static_cast<std::uint32_t>(FD_CONNECT) | (static_cast<std::uint32_t>(err) << 16)));
  // Comes after the FD_CONNECT message, so the FD_CLOSE of the watch started here queues behind it
  // even if the peer closes at once.
  if (err == 0) WatchForEnd(work->s, work->socket, true);
  return 0;
}

// One pass over a set: the ready sockets, or an error.
int PollSet(WINSOCK_FD_SET* set, bool write, std::uint32_t waitMs, std::vector<SOCKET>* ready) {
  // A null set is simply skipped. The first error ends the pass, so one closed socket in the set
  // fails the whole select.
  for (u_int i = 0; set && i < set->fd_count; ++i) {
    auto socket = Find(set->fd_array[i]);
    if (!socket) return WSAGetLastError();
    bool now = false;
    // With a nonzero wait the sockets would be waited for one after another, so select passes one
    // only when a single socket is listed.
    if (int err = socket->Poll(write, waitMs, &now)) return err;
    if (now) ready->push_back(set->fd_array[i]);
  }
  return 0;
}

void Rewrite(WINSOCK_FD_SET* set, const std::vector<SOCKET>& ready) {
  if (!set) return;
  // The ready sockets were taken from this same set, so they always fit in its array.
  set->fd_count = static_cast<u_int>(ready.size());
  std::copy(ready.begin(), ready.end(), set->fd_array);
}

}  // namespace

namespace testing {

void FailNextCalls(FailingCall call, int count, int error) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  // Replaces what is left of an earlier request for the same kind of call instead of adding to it.
  st.failures[call] = {count, error};
}

}  // namespace testing

int InjectedFailure(testing::FailingCall call) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  auto it = st.failures.find(call);
  if (it == st.failures.end() || it->second.count <= 0) return 0;
  // Each call uses up one failure: after FailNextCalls(call, 2, error) two calls get the error and
  // the third goes through.
  --it->second.count;
  return it->second.error;
}

void RegisterAddressFamily(int family, SocketFactory factory, AddressWriter writer) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.families[family] = factory;
  // A null writer leaves one registered earlier in place, whereas the factory is always replaced.
  if (writer) st.writers[family] = writer;
}

// A new socket in the table for an object of a family.
SOCKET AddSocket(std::unique_ptr<SocketImpl> impl) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  SOCKET s = st.next;
  st.next += 4;
  st.open.emplace(s, std::move(impl));
  return s;
}

// The address as text by its family's writer; 0 or a WSAE* number.
int AddressText(const sockaddr* address, DWORD length, std::string* text) {
  // The family field must lie within the given length before it is read; checking the rest of the
  // address is left to the family's writer.
  if (!address || length < sizeof address->sa_family) return WSAEFAULT;
  AddressWriter writer = nullptr;
  {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.startups == 0) return WSANOTINITIALISED;
    auto it = st.writers.find(address->sa_family);
    if (it != st.writers.end()) writer = it->second;
  }
  if (!writer) return WSAEINVAL;
  // Called after the lock is released, so a writer may itself use functions that take it.
  return writer(address, static_cast<int>(length), text);
}

// Copies text with its terminator when *length allows; WSAEFAULT with the size needed otherwise.
template <class Char>
int GiveText(const std::basic_string<Char>& text, Char* out, LPDWORD length) {
  if (!length) return WSAEFAULT;
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!out || *length < needed) {
    *length = needed;
    return WSAEFAULT;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  *length = needed;
  return 0;
}

}  // namespace platform::net

using platform::net::Find;
using platform::net::State;

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  BYTE major = LOBYTE(versionRequested), minor = HIBYTE(versionRequested);
  if (major == 0) return WSAVERNOTSUPPORTED;
  // The major version is the low byte. Requests above 2.2 are granted 2.2 (3.0 and 2.5 alike),
  // lower ones get what they asked for (1.1 stays 1.1), and major 0 was refused above.
  WORD granted = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : versionRequested;
  std::memset(data, 0, sizeof *data);
  data->wVersion = granted;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  ++st.startups;
  return 0;
}

int WSACleanup() {
  std::map<SOCKET, std::shared_ptr<platform::net::SocketImpl>> closing;
  {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.startups == 0) return platform::net::Fail(WSANOTINITIALISED);
    // Only the call that brings the count to 0 takes the sockets. They are moved out under the
    // lock and cancelled after it, and each object goes away when its last holder lets go.
    if (--st.startups == 0) closing.swap(st.open);
  }
  for (auto& [s, socket] : closing) socket->Cancel();
  return 0;
}

// Shares the thread's Win32 last error, so any later call that sets that one overwrites the socket
// error; read it right after the failure.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol) {
  auto& st = State();
  platform::net::SocketFactory factory = nullptr;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.startups == 0) {
      WSASetLastError(WSANOTINITIALISED);
      return INVALID_SOCKET;
    }
    auto it = st.families.find(af);
    if (it != st.families.end()) factory = it->second;
  }
  if (!factory) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  // Comes after the family check, so a call with an unknown family does not use up a planned
  // failure.
  if (int err = platform::net::InjectedFailure(platform::net::testing::FailingCall::kSocket)) {
    WSASetLastError(err);
    return INVALID_SOCKET;
  }
  std::unique_ptr<platform::net::SocketImpl> impl;
  if (int err = factory(type, protocol, &impl)) {
    WSASetLastError(err);
    return INVALID_SOCKET;
  }
  SOCKET s = platform::net::AddSocket(std::move(impl));
  WSASetLastError(0);
  return s;
}

int bind(SOCKET s, const sockaddr* name, int nameLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  // A bad SOCKET has already failed in Find, so it does not count against the planned failures.
  if (int err = platform::net::InjectedFailure(platform::net::testing::FailingCall::kBind))
    return platform::net::Fail(err);
  return platform::net::Result(socket->Bind(name, nameLength), 0);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  int sent = 0;
  int err = socket->SendTo(buffer, length, flags, to, toLength, &sent);
  return platform::net::Result(err, sent);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  int received = 0;
  int err = socket->RecvFrom(buffer, length, flags, from, fromLength, &received);
  // On an error the count is dropped: a datagram cut short (WSAEMSGSIZE) gives SOCKET_ERROR even
  // though the buffer has been filled.
  return platform::net::Result(err, received);
}

int getsockname(SOCKET s, sockaddr* name, int* nameLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  return platform::net::Result(socket->GetSockName(name, nameLength), 0);
}

int ioctlsocket(SOCKET s, LONG command, ULONG* argument) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  if (command != FIONBIO) return platform::net::Fail(WSAEINVAL);
  if (!argument) return platform::net::Fail(WSAEFAULT);
  return platform::net::Result(socket->SetNonBlocking(*argument != 0), 0);
}

int closesocket(SOCKET s) {
  std::shared_ptr<platform::net::SocketImpl> socket;
  {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.startups == 0) return platform::net::Fail(WSANOTINITIALISED);
    auto it = st.open.find(s);
    if (it == st.open.end()) return platform::net::Fail(WSAENOTSOCK);
    socket = std::move(it->second);
    st.open.erase(it);
    // Removed together with the socket, so a helper thread that looks afterwards finds no window
    // to post to.
    st.selections.erase(s);
  }
  socket->Cancel();  // the last holder (a call still blocked on it) closes it
  return 0;
}

int connect(SOCKET s, const sockaddr* name, int nameLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  if (int err = platform::net::InjectedFailure(platform::net::testing::FailingCall::kConnect))
    return platform::net::Fail(err);
  // Asking for FD_CONNECT moves the connect to a thread of its own; other sockets, non-blocking
  // ones included, connect in this call.
  if (platform::net::SelectionOf(s).events & FD_CONNECT) {
    // The address is copied below, before the family has checked it, so a null pointer or a length
    // that is not positive has to be stopped here.
    if (!name || nameLength <= 0) return platform::net::Fail(WSAEFAULT);
    auto work = std::make_unique<platform::net::BackgroundConnect>();
    work->s = s;
    work->socket = socket;
    // Copied because the caller may reuse or drop its address as soon as this call returns, while
    // the thread still needs it.
    work->name.assign(reinterpret_cast<const char*>(name), reinterpret_cast<const char*>(name) + nameLength);
    HANDLE thread = CreateThread(nullptr, 0, &platform::net::RunBackgroundConnect, work.get(), 0, nullptr);
    if (!thread) return platform::net::Fail(WSAENOBUFS);
    work.release();
    CloseHandle(thread);
    // The normal result here, not a failure: the connect is under way and its outcome arrives as
    // FD_CONNECT.
    return platform::net::Fail(WSAEWOULDBLOCK);
  }
  return platform::net::Result(socket->Connect(name, nameLength), 0);
}

int listen(SOCKET s, int backlog) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  return platform::net::Result(socket->Listen(backlog), 0);
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrLength) {
  auto socket = Find(s);
  if (!socket) return INVALID_SOCKET;
  std::unique_ptr<platform::net::SocketImpl> taken;
  if (int err = socket->Accept(&taken, addr, addrLength)) {
    WSASetLastError(err);
    return INVALID_SOCKET;
  }
  SOCKET accepted = platform::net::AddSocket(std::move(taken));
  WSASetLastError(0);
  return accepted;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  int sent = 0;
  int err = socket->Send(buffer, length, flags, &sent);
  return platform::net::Result(err, sent);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  int received = 0;
  int err = socket->Recv(buffer, length, flags, &received);
  return platform::net::Result(err, received);
}

int shutdown(SOCKET s, int how) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  // Rejected before the planned failures are consulted, so an invalid direction does not use one
  // up.
  if (how < SD_RECEIVE || how > SD_BOTH) return platform::net::Fail(WSAEINVAL);
  if (int err = platform::net::InjectedFailure(platform::net::testing::FailingCall::kShutdown))
    return platform::net::Fail(err);
  return platform::net::Result(socket->Shutdown(how), 0);
}

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  return platform::net::Result(socket->SetOption(level, optionName, optionValue, optionLength), 0);
}

int getsockopt(SOCKET s, int level, int optionName, char* optionValue, int* optionLength) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  if (!optionValue || !optionLength) return platform::net::Fail(WSAEFAULT);
  return platform::net::Result(socket->GetOption(level, optionName, optionValue, optionLength), 0);
}

int select(int, WINSOCK_FD_SET* readSet, WINSOCK_FD_SET* writeSet, WINSOCK_FD_SET* exceptSet, const TIMEVAL* timeout) {
  // Counts list entries, not distinct sockets: one listed for both reading and writing makes 2 and
  // is therefore looked at in turns.
  const u_int count = (readSet ? readSet->fd_count : 0) + (writeSet ? writeSet->fd_count : 0);
  for (auto* set : {readSet, writeSet, exceptSet})
    if (set && set->fd_count > WINSOCK_FD_SETSIZE) return platform::net::Fail(WSAEINVAL);
  if (count == 0 && (!exceptSet || exceptSet->fd_count == 0)) return platform::net::Fail(WSAEINVAL);
  if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return platform::net::Fail(WSAEINVAL);
  // Microseconds are cut to whole milliseconds: {1, 500000} gives 1500, and {0, 999} gives 0, a
  // single look. The cap at 0xFFFFFFFE keeps a very long timeout from turning into 0xFFFFFFFF,
  // which means no limit.
  const std::uint32_t waitMs =
      timeout ? static_cast<std::uint32_t>(std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(timeout->tv_sec) * 1000 + static_cast<std::uint64_t>(timeout->tv_usec) / 1000,
                    0xFFFFFFFEu))
              : 0xFFFFFFFFu;
  const std::uint64_t deadline = platform::clock::DeadlineAfter(waitMs);
  std::vector<SOCKET> readable, writable;
  for (;;) {
    readable.clear();
    writable.clear();
    // One socket waits inside its family; several are looked at in turns.
    const std::uint64_t now = platform::clock::NowMs();
    const std::uint32_t left =
        deadline == platform::clock::kNoDeadline ? 0xFFFFFFFFu
                                                 : static_cast<std::uint32_t>(deadline > now ? deadline - now : 0);
    // Several sockets get a wait of 0, because blocking on one would hide another that became
    // ready meanwhile.
    const std::uint32_t slice = count == 1 ? left : 0;
    if (int err = platform::net::PollSet(readSet, false, slice, &readable)) return platform::net::Fail(err);
    if (int err = platform::net::PollSet(writeSet, true, slice, &writable)) return platform::net::Fail(err);
    // When the time is up, the pass just made was the last look. A single socket needs no second
    // pass, as its wait covered all the time left.
    if (!readable.empty() || !writable.empty() || left == 0 || count == 1) break;
    // Up to 10 ms between passes, so with several sockets readiness may be noticed that much late;
    // near the deadline the sleep is shorter.
    Sleep(std::min<std::uint32_t>(left, 10));
  }
  // The sets are rewritten only on success; the error returns above leave the caller's lists as
  // they were.
  platform::net::Rewrite(readSet, readable);
  platform::net::Rewrite(writeSet, writable);
  if (exceptSet) exceptSet->fd_count = 0;
  WSASetLastError(0);
  // A socket ready for both reading and writing counts twice.
  return static_cast<int>(readable.size() + writable.size());
}

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, LONG events) {
  auto socket = Find(s);
  if (!socket) return SOCKET_ERROR;
  if (events != 0 && !IsWindow(window)) return platform::net::Fail(WSAEINVAL);
  // Done even when events is 0: cancelling the notifications leaves the socket non-blocking, and
  // ioctlsocket can change that afterwards.
  if (int err = socket->SetNonBlocking(true)) return platform::net::Fail(err);
  {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.lock);
    if (events == 0) {
      // The watch id goes with the selection, so a running watch thread stops at its next look
      // without posting.
      st.selections.erase(s);
      return 0;
    }
    // An existing selection keeps its watch id, so a running watch carries on and posts to the new
    // window and message.
    auto& selection = st.selections[s];
    selection.window = window;
    selection.message = message;
    selection.events = events;
  }
  // A socket connected already is watched from now on (one not connected ends its watch at once).
  platform::net::WatchForEnd(s, socket, false);
  return 0;
}

INT WSAAddressToStringA(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOA, LPSTR text, LPDWORD length) {
  std::string written;
  int err = platform::net::AddressText(address, addressLength, &written);
  if (!err) err = platform::net::GiveText(written, text, length);
  return platform::net::Result(err, 0);
}

INT WSAAddressToStringW(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOW, LPWSTR text, LPDWORD length) {
  std::string written;
  int err = platform::net::AddressText(address, addressLength, &written);
  // Widens character by character, which is right only for ASCII, so a family's writer has to keep
  // to that.
  if (!err) err = platform::net::GiveText(std::u16string(written.begin(), written.end()), text, length);
  return platform::net::Result(err, 0);
}

// Swaps unconditionally, so it is right only on a little-endian host: port 80, 0x0050, becomes
// 0x5000. Swapping twice restores the value, which is why ntohs can call it.
u_short htons(u_short value) { return static_cast<u_short>((value << 8) | (value >> 8)); }
u_short ntohs(u_short value) { return htons(value); }
ULONG htonl(ULONG value) {
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}
ULONG ntohl(ULONG value) { return htonl(value); }

ULONG inet_addr(const char* text) {
  if (!text || !*text) return INADDR_NONE;
  ULONG parts[4] = {};
  int count = 0;
  const char* p = text;
  while (true) {
    // Reached with four numbers only after another dot, so "1.2.3.4." and "1.2.3.4.5" are both
    // refused.
    if (count == 4) return INADDR_NONE;
    ULONG base = 10;
    if (*p == '0') {
      base = 8;
      ++p;
      if (*p == 'x' || *p == 'X') {
        base = 16;
        ++p;
      }
    }
    unsigned long long value = 0;
    // The 0 already consumed as the octal prefix counts as a digit; after 0x at least one more
    // must follow, so "0x" alone fails.
    bool digits = base == 8;  // a lone "0" is a number
    while (true) {
      int d;
      if (*p >= '0' && *p <= '9') d = *p - '0';
      else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
      else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
      else break;
      // Catches 8 and 9 in an octal number: "08" is an error, while "010" is 8.
      if (static_cast<ULONG>(d) >= base) return INADDR_NONE;
      value = value * base + static_cast<unsigned>(d);
      // Tested after each digit, so value stays within 32 bits before the next multiplication and
      // the 64-bit arithmetic cannot overflow.
      if (value > 0xFFFFFFFFull) return INADDR_NONE;
      digits = true;
      ++p;
    }
    if (!digits) return INADDR_NONE;
    parts[count++] = static_cast<ULONG>(value);
    if (*p == '.') {
      ++p;
      continue;
    }
    // A space ends the address and whatever follows it is ignored; other trailing characters make
    // it invalid.
    if (*p != '\0' && *p != ' ') return INADDR_NONE;
    break;
  }
  ULONG host = 0;
  switch (count) {
    case 1: host = parts[0]; break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return INADDR_NONE;
      host = (parts[0] << 24) | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return INADDR_NONE;
      host = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      for (int i = 0; i < 4; ++i)
        if (parts[i] > 0xFF) return INADDR_NONE;
      host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
  }
  return htonl(host);
}
