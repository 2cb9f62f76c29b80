/*
 * Makes an outgoing RFCOMM connection, receives on it and closes it. Open runs ConnectTo, which
 * picks the port or leaves it to the service class and waits for the connect; after success it
 * starts the receive thread, whose loop posts connected, data and close messages through the
 * manager. With an owner window the connect is asynchronous: ProcessAsyncConnectMsg finds the
 * waiting call in g_slots, guarded by the manager's asyncConnectLock, and wakes it. Close, Receive
 * and the destructor each take the member socket with an exchange, so just one of them closes it.
 */
#include <cstdio>
#include <cstring>

#include "application/library/apptrace/app_trace.h"
#include "application/library/dunmere/rf_endpoint.h"
#include "application/library/dunmere/service_classes.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/radio/winradio/sdp_services.h"
#include "platform/radio/winradio/sdp_walkers.h"
#include "platform/user/windows.h"

namespace dunmere {
namespace {

constexpr UINT kAsyncConnectMessage = 0x46A;
constexpr DWORD kConnectWaitMs = 50000;
// Counts connects that fail with WSAEINVAL: attempts 1 to 4 are each followed by a second's sleep,
// and the fifth failure ends the open.
constexpr int kConnectAttempts = 5;
constexpr int kSearchAttempts = 3;
constexpr DWORD kLookupFlags = 0x13B0;

// One connect waiting for its window message. A slot is free when both socket and event are null;
// socket points at the local variable of the waiting ConnectTo, so it must be cleared before that
// call returns.
struct AsyncConnectSlot {
  SOCKET* socket = nullptr;
  HANDLE event = nullptr;
  std::uint32_t networkEvent = 0;
  std::uint32_t error = 0;
};
AsyncConnectSlot g_slots[20];

// The record being walked and the one found to be of the hands-free unit class.
std::uint32_t g_walkedRecord = 0;
std::uint32_t g_foundRecord = 0;

// Channel 0 means not found yet; the first other value ends the search.
struct Search {
  std::uint8_t channel = 0;
};

// A UUID may be stored in any of three widths, so each is compared in its own form; the 128-bit
// one is matched against the class expanded to a full GUID.
bool IsHandsFreeUnit(const SDP_ELEMENT_DATA& data) {
  if (data.type != SDP_TYPE_UUID) return false;
  if (data.specificType == SDP_ST_UUID16) return data.data.uuid16 == 0x111E;
  if (data.specificType == SDP_ST_UUID128) return data.data.uuid128 == ClassGuid(0x111E);
  return data.data.uuid32 == 0x111E;  // SDP_ST_UUID32
}

bool IsRfcomm(const SDP_ELEMENT_DATA& data) {
  if (data.type != SDP_TYPE_UUID) return false;
  if (data.specificType == SDP_ST_UUID16) return data.data.uuid16 == 0x0003;
  if (data.specificType == SDP_ST_UUID128) return data.data.uuid128 == ClassGuid(0x0003);
  return data.data.uuid32 == 0x0003;
}

// One walk of a container's members; false when it ended in a malformed element.
template <class Visit>
bool WalkMembers(LPBYTE value, ULONG size, Visit&& visit) {
  // The element cursor starts null and is moved by each call to the end of the member just read,
  // which is the start of the next. A member's length is the distance between the two: from offset
  // 5 to offset 8 the visitor gets 3 bytes.
  HDURIDODOD_CONTAINER_ELEMENT element = nullptr;
  LPBYTE at = nullptr;
  SDP_ELEMENT_DATA whole{};
  if (DuridododSdpGetElementData(value, size, &whole) != ERROR_SUCCESS) return false;
  at = whole.data.sequence.value;
  for (;;) {
    SDP_ELEMENT_DATA data{};
    const DWORD result = DuridododSdpGetContainerElementData(value, size, &element, &data);
    if (result == ERROR_NO_MORE_ITEMS) return true;
    if (result != ERROR_SUCCESS) return false;
    LPBYTE next = static_cast<LPBYTE>(element);
    // A visitor that stops early still yields true, so callers that stop because of bad content
    // keep a flag of their own.
    if (!visit(data, at, static_cast<ULONG>(next - at))) return true;
    at = next;
  }
}

// Called for one attribute at a time; FALSE ends the enumeration of this record. It relies on the
// handle (0) coming before the class list (1) and that before the protocol list (4), as SDP orders
// attributes by ascending id: each step uses what the one before stored.
BOOL OnAttribute(ULONG id, LPBYTE value, ULONG size, LPVOID context) {
  auto* search = static_cast<Search*>(context);
  if (search->channel) return TRUE;
  SDP_ELEMENT_DATA data{};
  if (DuridododSdpGetElementData(value, size, &data) != ERROR_SUCCESS) return FALSE;
  if (id == 0x0000) {
    g_walkedRecord = data.type == SDP_TYPE_UINT && data.specificType == SDP_ST_UINT32 ? data.data.uint32 : 0;
    return TRUE;
  }
  if (id == 0x0001) {
    if (data.type != SDP_TYPE_SEQUENCE) return FALSE;
    bool stop = false;
    const bool whole = WalkMembers(value, size, [&](const SDP_ELEMENT_DATA& member, LPBYTE, ULONG) {
      if (member.type != SDP_TYPE_UUID) {
        stop = true;
        return false;
      }
      // Remembers the handle rather than a flag, so that the protocol list of a later record, with
      // another handle, is not taken for this one's.
      if (IsHandsFreeUnit(member)) g_foundRecord = g_walkedRecord;
      return true;
    });
    return whole && !stop;
  }
  // Each protocol is itself a sequence. For ((L2CAP), (RFCOMM, 5)) the first holds no number and
  // is passed over; in the second the UUID sets rfcomm and the 8-bit 5 becomes the channel. The
  // flag is local to one protocol, so a number in a different protocol is not taken.
  if (id == 0x0004) {
    if (data.type != SDP_TYPE_SEQUENCE || g_walkedRecord != g_foundRecord) return TRUE;
    bool stop = false;
    const bool whole = WalkMembers(value, size, [&](const SDP_ELEMENT_DATA& protocol, LPBYTE at, ULONG length) {
      if (protocol.type != SDP_TYPE_SEQUENCE) return true;
      bool rfcomm = false;
      const bool inner = WalkMembers(at, length, [&](const SDP_ELEMENT_DATA& member, LPBYTE, ULONG) {
        if (member.type == SDP_TYPE_UUID) {
          if (IsRfcomm(member)) rfcomm = true;
          return true;
        }
        if (member.type == SDP_TYPE_UINT && member.specificType == SDP_ST_UINT8) {
          if (rfcomm) search->channel = member.data.uint8;
          return true;
        }
        stop = true;
        return false;
      });
      if (!inner) stop = true;
      // Finding the channel also ends the walk, but with stop unset, so the attribute still counts
      // as well formed.
      return !stop && !search->channel;
    });
    return whole && !stop;
  }
  return TRUE;
}

// One SDP search of the peer's hands-free unit record; the RFCOMM channel, 0 when none.
std::uint8_t SearchHandsFreeChannel(std::uint64_t remote) {
  const SOCKET s = ::socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (s == INVALID_SOCKET) {
    apptrace::AppDebugTraceW(u"Failed to get rfcomm socket\n");
    return 0;
  }
  std::uint8_t address[6];
  AddressBytes(remote, address);
  char text[24];
  std::snprintf(text, sizeof text, "(%.2X:%.2X:%.2X:%.2X:%.2X:%.2X)", address[0], address[1], address[2], address[3],
                address[4], address[5]);
  // Two parentheses, twelve hex digits and five colons make 19 characters; they are plain ASCII,
  // so widening each one is enough.
  std::u16string context(text, text + 19);
  GUID classId = ClassGuid(0x111E);
  WSAQUERYSETW restrictions{};
  restrictions.dwSize = sizeof restrictions;
  restrictions.lpServiceClassId = &classId;
  restrictions.dwNameSpace = NS_BTH;
  restrictions.lpszContext = context.data();
  HANDLE lookup = nullptr;
  if (WSALookupServiceBeginW(&restrictions, kLookupFlags, &lookup) != 0) {
    apptrace::AppDebugTraceW(u"BTRfcomm WSALookupServiceBegin error!=%d\n", WSAGetLastError());
    closesocket(s);
    return 0;
  }
  // These globals outlive a search; a handle left from an earlier one could match a record of this
  // peer.
  g_walkedRecord = 0;
  g_foundRecord = 0;
  Search search;
  // The result structure is laid over these bytes and holds pointers, hence the alignment.
  alignas(8) BYTE buffer[2000];
  for (;;) {
    DWORD size = sizeof buffer;
    auto* results = reinterpret_cast<WSAQUERYSETW*>(buffer);
    // The end of the results arrives as a failure too, so the trace below also appears after an
    // ordinary search that found nothing.
    if (WSALookupServiceNextW(lookup, kLookupFlags, &size, results) != 0) {
      apptrace::AppDebugTraceW(u"WSALookupServiceNext error!Reason=%d\n", GetLastError());
      break;
    }
    apptrace::AppDebugTraceW(u"BTRfcomm Find ServiceName=%s\n",
                             results->lpszServiceInstanceName ? results->lpszServiceInstanceName : u"");
    if (results->lpBlob && results->lpBlob->pBlobData)
      DuridododSdpEnumAttributes(results->lpBlob->pBlobData, results->lpBlob->cbSize, &OnAttribute, &search);
    if (search.channel) break;
  }
  WSALookupServiceEnd(lookup);
  closesocket(s);
  return search.channel;
}

// The profile host's main window when it is this process's, else the file-transfer window.
HWND OwnerWindow() {
  // Titles are searched across the desktop, so a window of another process is passed over: its
  // messages would not reach the slots here. With no window found, ConnectTo makes a blocking
  // connect.
  for (const char16_t* title : {u"Halcyrn", u"Duridodod File Transfer - Send file"}) {
    HWND window = FindWindowW(nullptr, title);
    DWORD process = 0;
    if (window && GetWindowThreadProcessId(window, &process) && process == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

}  // namespace

CBTRfCommClient::CBTRfCommClient(CBTRfManager* owner) : CBTRfCommBase(owner, false) {}

CBTRfCommClient::~CBTRfCommClient() {
  buffer_.reset();
  const SOCKET s = socket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) closesocket(s);
}

// Ends the traffic but leaves the handle in the member, so that the receive loop can notice the
// end and close it itself.
void CBTRfCommClient::Abort() {
  const SOCKET s = socket.load();
  if (s != INVALID_SOCKET) shutdown(s, SD_BOTH);
}

// False means that the connect failed and no receive thread runs; Dispatch turns that into a close
// message for the channel.
bool CBTRfCommClient::Open(const GUID& cls, RfaChannel* owner, std::uint64_t address) {
  if (!owner->callback || socket.load() != INVALID_SOCKET) return true;  // nothing happens, no event
  if (!ConnectTo(cls, owner, address)) return false;
  if (buffer_) StartReceiveThread();
  return true;
}

// The new socket stays in a local until the connect has succeeded, so the member never shows a
// half-open connection. Every way out after a slot is taken goes through release.
bool CBTRfCommClient::ConnectTo(const GUID& cls, RfaChannel* owner, std::uint64_t address) {
  serviceClass = cls;
  remote_ = address;
  channel = owner;
  callback = owner->callback;
  frameSize = owner->frameSize;
  pollWaitMs_ = 100;
  buffer_ = std::make_unique<std::uint8_t[]>(kReceiveBufferSize);
  const HWND window = OwnerWindow();
  if (socket.load() != INVALID_SOCKET) return false;
  apptrace::AppDebugTraceW(u"ConnectTo==>\n");
  SOCKET s = ::socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (s == INVALID_SOCKET) {
    apptrace::AppDebugTraceW(u"sock() call failed. WSAGetLastError=[%d]\n", WSAGetLastError());
    return false;
  }
  SOCKADDR_BTH target{};
  target.addressFamily = AF_DURIDODOD;
  target.btAddr = address;
  // A hands-free unit is looked up here, and each miss costs a second: three misses take at least
  // three seconds before the open fails. For other classes port 0 with the class id lets the stack
  // find the channel.
  if (ClassValue(cls) == 0x111E) {
    std::uint8_t found = 0;
    for (int attempt = 0; attempt < kSearchAttempts && !found; ++attempt) {
      found = SearchHandsFreeChannel(address);
      if (!found) Sleep(1000);
    }
    apptrace::AppDebugTraceW(u"sock() call handsfree rfcomm port %d\n", found);
    if (!found) {
      closesocket(s);
      return false;
    }
    target.port = found;
  } else {
    target.serviceClassId = cls;
    target.port = 0;
  }
  AsyncConnectSlot* slot = nullptr;
  // May run twice, as after a failed wait, where fail calls it again: the slot is forgotten the
  // first time, and repeating the window steps changes nothing.
  auto release = [&] {
    if (window) {
      // The notification is cancelled and the socket blocks again, so that a send hands over
      // every byte before it returns.
      WSAAsyncSelect(s, window, 0, 0);
      // Winsock refuses blocking mode while a notification request is active, so the cancellation
      // has to come before this.
      ULONG blocking = 0;
      ioctlsocket(s, FIONBIO, &blocking);
    }
    if (!slot) return;
    // The event is closed under the lock, so ProcessAsyncConnectMsg cannot signal a handle that is
    // already closed.
    Locked guard(manager->asyncConnectLock);
    slot->socket = nullptr;
    if (slot->event) CloseHandle(slot->event);
    slot->event = nullptr;
    slot = nullptr;
  };
  auto fail = [&] {
    release();
    closesocket(s);
    socket = INVALID_SOCKET;
    return false;
  };
  // This also makes the socket non-blocking, so connect normally returns WSAEWOULDBLOCK and the
  // result comes by message.
  if (window) WSAAsyncSelect(s, window, kAsyncConnectMessage, FD_CONNECT | FD_CLOSE);
  {
    Locked guard(manager->asyncConnectLock);
    // When all 20 slots are taken the open fails, even if it would have connected without a
    // message.
    for (int i = 19; i >= 0 && !slot; --i)
      if (!g_slots[i].socket && !g_slots[i].event) slot = &g_slots[i];
    if (slot) {
      slot->socket = &s;
      slot->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      slot->networkEvent = 0;
      slot->error = 0;
    }
  }
  if (!slot) return fail();
  for (int attempt = 1;; ++attempt) {
    if (connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) break;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      HANDLE wait = nullptr;
      {
        // Only the handle is read under the lock; waiting with it held would keep
        // ProcessAsyncConnectMsg from ever setting the event.
        Locked guard(manager->asyncConnectLock);
        wait = slot->event;
      }
      const bool signalled = WaitForSingleObject(wait, kConnectWaitMs) == WAIT_OBJECT_0;
      bool connected = false;
      {
        Locked guard(manager->asyncConnectLock);
        // An FD_CLOSE wakes the wait as well, so the event code must be exactly FD_CONNECT. The
        // outcome is copied now because release gives the slot away.
        connected = signalled && slot->networkEvent == FD_CONNECT && slot->error == 0;
      }
      release();
      if (!connected) return fail();
      break;
    }
    if (error == WSAEINVAL && attempt < kConnectAttempts) {
      Sleep(1000);
      continue;
    }
    if (error != WSAEINVAL)
      apptrace::AppDebugTraceW(u"connect call failed. WSAGetLastError=[%d]\n\n", error);
    return fail();
  }
  release();
  socket = s;
  apptrace::AppDebugTraceW(u"connected successfully!BtAddr=0x%x\n", static_cast<unsigned>(address & 0xFFFFFFFFu));
  // Zero leaves the stack's own MTU; a refused option is ignored and the connection stays up.
  if (const std::uint32_t mtu = SocketMtu()) {
    const ULONG value = mtu;
    if (setsockopt(s, SOL_RFCOMM, SO_BTH_MTU, reinterpret_cast<const char*>(&value), sizeof value) == 0)
      apptrace::AppDebugTraceW(u"Client Set Sock MTU successed=(%d)\n", mtu);
  }
  return true;
}

void CBTRfCommClient::StartReceiveThread() {
  if (frameSize == 0 || socket.load() == INVALID_SOCKET || receiveThread_ != INVALID_HANDLE_VALUE) return;
  HANDLE thread = StartEndpointThread(shared_from_this(), &SocketRecvThreadProc, nullptr);
  if (!thread) {
    receiveThread_ = nullptr;
    return;
  }
  // Reset before the thread is resumed, else its SetEvent could be wiped out and the wait below
  // would last the full ten seconds.
  ResetEvent(event);
  ResumeThread(thread);
  receiveThread_ = thread;
  WaitForSingleObject(event, 10000);
}

DWORD CBTRfCommClient::SocketRecvThreadProc(LPVOID parameter) {
  const auto endpoint = TakeEndpoint(parameter);
  static_cast<CBTRfCommClient*>(endpoint.get())->Receive();
  return 0;
}

void CBTRfCommClient::Receive() {
  SetEvent(event);
  if (socket.load() == INVALID_SOCKET) {
    apptrace::AppDebugTraceW(u"socket is invalid\n");
    return;
  }
  // A posted message owns its payload and the dispatch side frees it; when the post fails it is
  // still ours to delete. The data below follows the same rule.
  auto* info = new RfConnInfo;
  AddressBytes(remote_, info->address);
  if (!manager->PostSocketEvent(*this, channel, WM_CALLBACK_RFCOMM_CONNECTED, info, sizeof(RfConnInfo))) delete info;
  apptrace::AppDebugTraceW(u"Client--SocketRecvThreadProc<==\n");
  for (;;) {
    // A close that stopped waiting for this thread has taken the socket: the connection has ended.
    const SOCKET current = socket.load();
    if (current == INVALID_SOCKET) break;
    std::memset(buffer_.get(), 0, kReceiveBufferSize);
    // Zero means nothing arrived within the poll time, and the loop then looks at the socket
    // again; a negative count ends the connection.
    const int count = WaitAndReceive(current, pollWaitMs_, buffer_.get());
    if (count == 0) continue;
    if (count > 0) {
      // The receive buffer is overwritten on the next turn, while the dispatch thread reads the
      // message later, so each block gets a copy.
      auto* copy = new std::uint8_t[static_cast<std::size_t>(count)];
      std::memcpy(copy, buffer_.get(), static_cast<std::size_t>(count));
      if (!manager->PostSocketEvent(*this, channel, WM_CALLBACK_RFCOMM_DATA_IND, copy,
                                    static_cast<std::uint16_t>(count)))
        delete[] copy;
      continue;
    }
    break;
  }
  const SOCKET s = socket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) closesocket(s);
  // Posted last, after every data message of this connection.
  manager->PostSocketEvent(*this, channel, WM_CALLBACK_RFCOMM_CLOSE, nullptr, 0);
  apptrace::AppDebugTraceW(u"Client--SocketRecvThreadProc==>\n");
}

// The shutdown ends the thread's receive, and only then is the thread waited for. Closing the
// handle first could let its number be reused while the thread still receives on it.
void CBTRfCommClient::Close() {
  const SOCKET s = socket.load();
  if (s == INVALID_SOCKET) return;
  shutdown(s, SD_BOTH);
  StopThread(&receiveThread_);
  const SOCKET left = socket.exchange(INVALID_SOCKET);
  if (left != INVALID_SOCKET) closesocket(left);
  Sleep(500);
}

// The low half of word is the event and the high half the error. For 0x274D0010 the event is 0x10,
// FD_CONNECT, and the error 10061, connection refused, so the woken ConnectTo fails. A message for
// a socket in no slot is dropped.
void ProcessAsyncConnectMsg(WPARAM s, LPARAM word) {
  apptrace::AppDebugTraceW(u"Enter ProcessAsyncConnectMsgn ==>\r\n");
  {
    Locked guard(Manager().asyncConnectLock);
    for (int i = 19; i >= 0; --i) {
      AsyncConnectSlot& slot = g_slots[i];
      if (!slot.socket || *slot.socket != static_cast<SOCKET>(s)) continue;
      slot.networkEvent = static_cast<std::uint32_t>(word) & 0xFFFF;
      slot.error = (static_cast<std::uint32_t>(word) >> 16) & 0xFFFF;
      if (slot.event) SetEvent(slot.event);
      break;
    }
  }
  apptrace::AppDebugTraceW(u"Enter ProcessAsyncConnectMsgn <==\r\n");
}

}  // namespace dunmere
