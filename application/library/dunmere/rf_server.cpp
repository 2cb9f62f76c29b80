/*
 * Runs the listening side of an RFCOMM service on its own threads. Register binds a socket,
 * publishes its record, lists the endpoint and starts the accept thread. Watch takes a connection,
 * puts it in a slot, tells the owner and waits for the answer; Accept starts a receive thread that
 * runs Serve, while Reject drops the connection. serverLock_ guards the slots, current_ and
 * receiveThread_, and event carries the start and answer signals between threads. TearDown
 * withdraws the record, then ends the connections, then the listening socket.
 */
#include <cstring>

#include "application/library/apptrace/app_trace.h"
#include "application/library/dunmere/raw_records.h"
#include "application/library/dunmere/rf_endpoint.h"
#include "application/library/dunmere/sdp_records.h"
#include "application/library/dunmere/service_classes.h"
#include "platform/base/clock.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/radio/winradio/sdp_services.h"
#include "platform/registry/computer_name.h"

namespace dunmere {
namespace {

constexpr int kBindAttempts = 10;
constexpr int kRegisterAttempts = 120;
constexpr DWORD kAcceptStartWaitMs = 300000;
constexpr DWORD kAnswerWaitMs = 10000;
constexpr char16_t kComment[] = u"Example Service instance registered in the directory service through RnR";

bool WithoutRecord(std::uint16_t value) { return value == 0x1118 || value == 0x1123; }
bool WithoutAuthentication(std::uint16_t value) { return value == 0x111F || value == 0x1112 || value == 0x111E; }

// Shutdown without close ends a pending receive on another thread while the handle number stays
// taken, so it cannot be reused under that thread.
void Shut(std::atomic<SOCKET>& socket) {
  const SOCKET s = socket.load();
  if (s != INVALID_SOCKET) shutdown(s, SD_BOTH);
}

// The exchange gives the handle to one caller, so two threads that get here together do not close
// it twice.
void CloseSocket(std::atomic<SOCKET>& socket) {
  const SOCKET s = socket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) closesocket(s);
}

}  // namespace

CBTRfCommServer::CBTRfCommServer(CBTRfManager* owner) : CBTRfCommBase(owner, true) {}

CBTRfCommServer::~CBTRfCommServer() {
  CloseSocket(socket);
  for (auto& slot : slots) CloseSocket(slot.socket);
}

// The listening socket is closed, which ends Watch's accept, but the slot sockets are just shut
// down: Serve still uses its copy of the handle and closes it on its way out.
void CBTRfCommServer::Abort() {
  Shut(socket);
  CloseSocket(socket);
  for (auto& slot : slots) Shut(slot.socket);
}

// Gives 0 when the channel has no callback or the socket cannot be made. channel, callback and the
// list entry are set before the accept thread starts, because Watch writes to channel and posts
// events as soon as a peer connects.
int CBTRfCommServer::Register(CBTRfManager* owner, RfaChannel* owned, const GUID& cls, std::uint32_t size) {
  auto endpoint = std::make_shared<CBTRfCommServer>(owner);
  endpoint->ResetClass();
  if (!owned->callback || endpoint->socket.load() != INVALID_SOCKET) return 0;
  if (!endpoint->MakeListeningSocket(cls, size)) return 0;
  endpoint->channel = owned;
  endpoint->callback = owned->callback;
  owner->List(endpoint, owned, kServerRole, cls);
  endpoint->StartAcceptThread();
  return 1;
}

// Works on the local s and stores it in socket near the end, so a failure leaves the endpoint
// without a listening socket. The port must be known before the record is built.
bool CBTRfCommServer::MakeListeningSocket(const GUID& cls, std::uint32_t size) {
  const std::uint16_t classValue = ClassValue(cls);
  bound_ = SOCKADDR_BTH{};
  bound_.addressFamily = AF_DURIDODOD;
  bound_.port = BT_PORT_ANY;
  SOCKET s = INVALID_SOCKET;
  bool bound = false;
  for (int attempt = 0; attempt < kBindAttempts && !bound; ++attempt) {
    s = ::socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM);
    if (s == INVALID_SOCKET) {
      apptrace::AppDebugTraceW(u"socket() call failed. WSAGetLastError = [%d]\n", WSAGetLastError());
      continue;
    }
    SOCKADDR_BTH any = bound_;
    if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) {
      bound = true;
      break;
    }
    apptrace::AppDebugTraceW(u"bind() call failed socket=[0x%x], WSAGetLastError=[%d]\n", static_cast<unsigned>(s),
                             WSAGetLastError());
    // A socket whose bind failed is not kept for the next attempt.
    closesocket(s);
    s = INVALID_SOCKET;
    Sleep(500);
  }
  auto fail = [&] {
    if (s != INVALID_SOCKET) closesocket(s);
    socket = INVALID_SOCKET;
    apptrace::AppDebugTraceW(u"Create server socket error=![%x]\n", classValue);
    return false;
  };
  if (!bound) return fail();
  // bound_ asked for any port; getsockname replaces that with the one the stack chose, which then
  // goes into the record and rfcommChannel.
  int length = sizeof bound_;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound_), &length) != 0) {
    apptrace::AppDebugTraceW(u"getsockname() call failed socket=[0x%x]. WSAGetLastError=[%d]\n",
                             static_cast<unsigned>(s), WSAGetLastError());
    return fail();
  }
  const std::uint32_t port = bound_.port;
  WCHAR computer[33] = {};
  DWORD computerLength = 16 + 1;
  if (!GetComputerNameW(computer, &computerLength)) {
    apptrace::AppDebugTraceW(u"=CRITICAL= | GetComputerName() call failed. WSAGetLastError=[%d]\n", WSAGetLastError());
    return fail();
  }
  // query_ is used again for the delete in TearDown, so what it points to (address_, queryClass_,
  // instanceName_, blob_) lives in members, not locals.
  address_.LocalAddr = {reinterpret_cast<LPSOCKADDR>(&bound_), sizeof bound_};
  address_.RemoteAddr = {reinterpret_cast<LPSOCKADDR>(&bound_), sizeof bound_};
  address_.iSocketType = SOCK_STREAM;
  address_.iProtocol = BTHPROTO_RFCOMM;
  // The display name keeps at most the computer name's length less one characters.
  const char16_t* display = classValue == 0x1106 ? u"File Transfer" : classValue == 0x1111 ? u"Fax Server" : u"";
  std::u16string name(display);
  // With a computer name of 6 characters, "Fax Server" is cut to 5 and becomes "Fax S".
  if (computerLength > 0 && name.size() > computerLength - 1) name.resize(computerLength - 1);
  std::memset(instanceName_, 0, sizeof instanceName_);
  std::copy(name.begin(), name.end(), instanceName_);
  queryClass_ = cls;
  query_ = WSAQUERYSETW{};
  query_.dwSize = sizeof query_;
  query_.lpServiceClassId = &queryClass_;
  query_.lpszServiceInstanceName = instanceName_;
  query_.lpszComment = const_cast<LPWSTR>(kComment);
  query_.dwNameSpace = NS_BTH;
  query_.dwNumberOfCsAddrs = 1;
  query_.lpcsaBuffer = &address_;
  if (const RawRecord* raw = RawRecordOf(classValue)) {
    // The channel byte is patched before SetServiceBlob copies the bytes; a later change would not
    // reach the request.
    raw->bytes[raw->channelOffset] = static_cast<std::uint8_t>(port);
    record_ = std::make_unique<SetServiceBlob>(raw->bytes, raw->size, raw->serviceBits, &recordHandle_);
    blob_ = BLOB{record_->size(), record_->data()};
    query_.lpBlob = &blob_;
  }
  if (!WithoutRecord(classValue) && !RegisterRecord(classValue)) return fail();
  if (listen(s, 0x7FFFFFFF) != 0) {
    apptrace::AppDebugTraceW(u"listen() call failed socket=[0x%X], WSAGetLastError=[%d]\n", static_cast<unsigned>(s),
                             WSAGetLastError());
    // Registration came first, so the record is taken back rather than left pointing at a channel
    // that does not listen.
    WSASetServiceW(&query_, RNRSERVICE_DELETE, 0);
    return fail();
  }
  serviceClass = queryClass_;
  frameSize = size;
  rfcommChannel = port;
  socket = s;
  if (!WithoutAuthentication(classValue)) {
    const ULONG on = 1;
    setsockopt(s, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<const char*>(&on), sizeof on);
  }
  apptrace::AppDebugTraceW(u"Create server socket succeed=![%d]\n", static_cast<int>(s));
  return true;
}

// Blocks the caller while it retries: 120 attempts with a second between them, and no pause after
// the last, come to about 119 seconds of waiting before it gives up.
bool CBTRfCommServer::RegisterRecord(std::uint16_t classValue) {
  for (int attempt = 0; attempt < kRegisterAttempts; ++attempt) {
    if (WSASetServiceW(&query_, RNRSERVICE_REGISTER, 0) == 0) return true;
    apptrace::AppDebugTraceW(u"WSASetService() call failed. WSAGetLastError=[%d],GUID=[0x%x],retry[%d]\n",
                             WSAGetLastError(), classValue, attempt);
    if (attempt + 1 < kRegisterAttempts) Sleep(1000);
  }
  return false;
}

void CBTRfCommServer::StartAcceptThread() {
  if (acceptThread_ || socket.load() == INVALID_SOCKET) return;
  DWORD id = 0;
  HANDLE thread = StartEndpointThread(shared_from_this(), &SocketWatchThreadProc, &id);
  if (!thread) return;
  // Cleared before the thread runs: a reset after ResumeThread could wipe out Watch's signal and
  // leave the wait to run its full 5 minutes.
  ResetEvent(event);
  ResumeThread(thread);
  acceptThread_ = thread;
  apptrace::AppDebugTraceW(u"CreateThread,handle=(%x), id=(%x)\n",
                           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(thread)), id);
  if (WaitForSingleObject(event, kAcceptStartWaitMs) == WAIT_TIMEOUT)
    apptrace::AppDebugTraceW(u"WaitFor Watch Thread!(Timeout)\n");
}

DWORD CBTRfCommServer::SocketWatchThreadProc(LPVOID parameter) {
  const auto endpoint = TakeEndpoint(parameter);
  static_cast<CBTRfCommServer*>(endpoint.get())->Watch();
  return 0;
}

// Ends when accept fails, which closing the listening socket brings about. socket is read again in
// each round so that a close between two accepts is noticed too.
void CBTRfCommServer::Watch() {
  apptrace::AppDebugTraceW(u"Server::SocketWatchThreadProc, guid=(%x), socket(%d)<==\n", ClassValue(serviceClass),
                           static_cast<int>(socket.load()));
  SetEvent(event);
  for (;;) {
    SOCKADDR_BTH peer{};
    int length = sizeof peer;
    const SOCKET listening = socket.load();
    const SOCKET accepted =
        listening == INVALID_SOCKET ? INVALID_SOCKET : accept(listening, reinterpret_cast<sockaddr*>(&peer), &length);
    if (accepted == INVALID_SOCKET) {
      apptrace::AppDebugTraceW(u"Server::SocketWatchThreadProc!==>\n");
      return;
    }
    std::uint8_t address[6];
    AddressBytes(peer.btAddr, address);
    {
      serverLock_.Enter();
      ConnSlot* slot = nullptr;
      // No receive thread means no connection is being served: a peer that already has a slot gets
      // it back, otherwise the first free one is used. With a receive thread running, slot stays
      // null and the newcomer is turned away below.
      if (receiveThread_ == INVALID_HANDLE_VALUE) {
        slot = SlotByPeer(address);
        if (!slot)
          for (auto& candidate : slots)
            if (!candidate.inUse) {
              slot = &candidate;
              break;
            }
      } else if (socket.load() == INVALID_SOCKET) {
        serverLock_.Leave();
        closesocket(accepted);
        apptrace::AppDebugTraceW(u"Server::SocketWatchThreadProc!==>\n");
        return;
      }
      if (!slot) {
        // One connection is served at a time; others are shut at once.
        serverLock_.Leave();
        shutdown(accepted, SD_BOTH);
        closesocket(accepted);
        continue;
      }
      apptrace::AppDebugTraceW(u"accept socket=%x\n", static_cast<unsigned>(peer.btAddr & 0xFFFFFFFFu));
      // A slot replaced by a new connection from the same peer lets its old socket go.
      const SOCKET old = slot->socket.exchange(accepted);
      if (old != INVALID_SOCKET && old != accepted) closesocket(old);
      slot->inUse = 1;
      slot->threadId = 0;
      std::memcpy(slot->peer, address, 6);
      channel->currentConnection = static_cast<std::uint8_t>(slot - slots);
      std::memcpy(channel->peerAddress, address, 6);
      current_ = slot;
      currentSocket_ = accepted;
      // Reset before the message is posted, so an answer that comes before the wait below leaves
      // the event set and is not lost.
      ResetEvent(event);
      serverLock_.Leave();
    }
    // The receiver of the message owns this copy once it is posted; if posting fails it is freed
    // here.
    auto* copy = new std::uint8_t[6];
    std::memcpy(copy, address, 6);
    if (!manager->PostSocketEvent(*this, channel, WM_CALLBACK_RFCOMM_OPEN_IND, copy, 6)) delete[] copy;
    // Ends when Serve starts, when the connection is rejected or dropped, or after 10 seconds; the
    // result is not looked at and the loop accepts again in each case.
    WaitForSingleObject(event, kAnswerWaitMs);
  }
}

// RF_SUCCESS also comes back when a receive thread already runs or no connection is waiting;
// nothing is started then. After a normal start it is Serve, not this method, that releases Watch.
std::uint16_t CBTRfCommServer::Accept() {
  if (socket.load() == INVALID_SOCKET && !acceptThread_) return RF_NOT_LISTENING;
  Locked guard(serverLock_);
  if (receiveThread_ != INVALID_HANDLE_VALUE || !current_) return RF_SUCCESS;
  currentSocket_ = current_->socket.load();
  DWORD id = 0;
  HANDLE thread = StartEndpointThread(shared_from_this(), &SocketClientThreadProc, &id);
  if (!thread) {
    // Without a receive thread the owner would wait for event 2 forever: the connection goes.
    const SOCKET s = current_->socket.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) {
      shutdown(s, SD_BOTH);
      closesocket(s);
    }
    ClearSlot(*current_);
    current_ = nullptr;
    SetEvent(event);
    return RF_NO_RESOURCES;
  }
  // Stored before the thread is resumed, since Serve looks for its slot by thread id when it ends.
  current_->threadId = id;
  current_->thread = thread;
  receiveThread_ = thread;
  ResumeThread(thread);
  return RF_SUCCESS;
}

// Gives RF_FAILED when no connection is current, yet sets the event in that case too, so that
// Watch need not sit out its 10 seconds.
std::uint16_t CBTRfCommServer::Reject() {
  if (socket.load() == INVALID_SOCKET && !acceptThread_) return RF_NOT_LISTENING;
  Locked guard(serverLock_);
  std::uint16_t status = RF_FAILED;
  if (current_) {
    const SOCKET s = current_->socket.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) {
      shutdown(s, SD_BOTH);
      closesocket(s);
    }
    ClearSlot(*current_);
    current_ = nullptr;
    status = RF_SUCCESS;
  }
  SetEvent(event);
  return status;
}

DWORD CBTRfCommServer::SocketClientThreadProc(LPVOID parameter) {
  const auto endpoint = TakeEndpoint(parameter);
  static_cast<CBTRfCommServer*>(endpoint.get())->Serve();
  return 0;
}

void CBTRfCommServer::Serve() {
  auto buffer = std::make_unique<std::uint8_t[]>(kReceiveBufferSize);
  const SOCKET s = currentSocket_.load();
  if (const std::uint32_t mtu = SocketMtu()) {
    const ULONG value = mtu;
    if (setsockopt(s, SOL_RFCOMM, SO_BTH_MTU, reinterpret_cast<const char*>(&value), sizeof value) == 0)
      apptrace::AppDebugTraceW(u"Server Set Sock MTU successed=(%d)\n", mtu);
  }
  apptrace::AppDebugTraceW(u"SocketClientThreadProc, socket=%d<==\n", static_cast<int>(s));
  SetEvent(event);
  manager->PostSocketEvent(*this, channel, WM_CALLBACK_RFCOMM_OPEN, nullptr, 0);
  const DWORD self = GetCurrentThreadId();
  for (;;) {
    std::memset(buffer.get(), 0, kReceiveBufferSize);
    const int count = WaitAndReceive(s, 100, buffer.get());
    if (count == 0) continue;
    if (count > 0) {
      // Copied because the buffer is cleared and filled again in the next round, possibly before
      // the owner has read the message.
      auto* copy = new std::uint8_t[static_cast<std::size_t>(count)];
      std::memcpy(copy, buffer.get(), static_cast<std::size_t>(count));
      if (!manager->PostSocketEvent(*this, channel, WM_CALLBACK_RFCOMM_DATA_IND, copy,
                                    static_cast<std::uint16_t>(count)))
        delete[] copy;
      continue;
    }
    HANDLE own = nullptr;  // this thread's handle, when nobody is stopping it
    {
      Locked guard(serverLock_);
      for (auto& slot : slots) {
        if (!slot.inUse || slot.threadId != self) continue;
        // CloseConnection and CloseAllConnections take the handle out of the slot first; own is
        // then null and the handle is left to them.
        own = slot.thread;
        CloseSocket(slot.socket);
        ClearSlot(slot);
        if (current_ == &slot) current_ = nullptr;
      }
      currentSocket_ = INVALID_SOCKET;
      receiveThread_ = INVALID_HANDLE_VALUE;
    }
    if (own) CloseHandle(own);
    manager->PostSocketEvent(*this, channel, WM_CALLBACK_RFCOMM_CLOSE_IND, nullptr, 0);
    apptrace::AppDebugTraceW(u"SocketClientThreadProc==>\n");
    return;
  }
}

// Forgets the socket without closing it, so callers close it or take it out first. They hold
// serverLock_.
void CBTRfCommServer::ClearSlot(ConnSlot& slot) {
  slot.inUse = 0;
  slot.socket = INVALID_SOCKET;
  slot.threadId = 0;
  slot.thread = nullptr;
  std::memset(slot.peer, 0, 6);
}

ConnSlot* CBTRfCommServer::SlotByPeer(const std::uint8_t* peer) {
  for (auto& slot : slots)
    if (slot.inUse && std::memcmp(slot.peer, peer, 6) == 0) return &slot;
  return nullptr;
}

bool CBTRfCommServer::AnySlotInUse() {
  Locked guard(serverLock_);
  for (auto& slot : slots)
    if (slot.inUse) return true;
  return false;
}

void CBTRfCommServer::CurrentPeer(std::uint8_t* out) {
  Locked guard(serverLock_);
  if (current_) std::memcpy(out, current_->peer, 6);
  else std::memset(out, 0, 6);
}

// Returns the atomic itself, not its value, so the caller sees a later close. Without a current
// connection this is the listening socket.
std::atomic<SOCKET>* CBTRfCommServer::SendSocket() {
  Locked guard(serverLock_);
  return current_ ? &current_->socket : &socket;
}

void CBTRfCommServer::CloseConnection(ConnSlot& slot) {
  HANDLE thread = nullptr;
  {
    Locked guard(serverLock_);
    Shut(slot.socket);
    thread = slot.thread;
    slot.thread = nullptr;
  }
  // Runs outside the lock, because Serve needs serverLock_ to finish; holding it here would keep
  // the thread from ending.
  StopThread(&thread);
  Locked guard(serverLock_);
  CloseSocket(slot.socket);
  ClearSlot(slot);
}

void CBTRfCommServer::CloseAllConnections() {
  for (auto& slot : slots) {
    HANDLE thread = nullptr;
    {
      Locked guard(serverLock_);
      if (!slot.inUse) continue;
      Shut(slot.socket);
      // With inUse cleared, Serve passes over this slot when it ends, and the close is left to the
      // code below.
      slot.inUse = 0;
      thread = slot.thread;
      slot.thread = nullptr;
    }
    StopThread(&thread);
    Locked guard(serverLock_);
    CloseSocket(slot.socket);
  }
}

void CBTRfCommServer::TearDown() {
  if (!acceptThread_) return;
  const std::uint16_t classValue = ClassValue(serviceClass);
  if (!WithoutRecord(classValue) && WSASetServiceW(&query_, RNRSERVICE_DELETE, 0) != 0)
    apptrace::AppDebugTraceW(u"=CRITICAL= | WSASetService() call failed. WSAGetLastError=[%d]\n", WSAGetLastError());
  if (AnySlotInUse()) CloseAllConnections();
  const SOCKET s = socket.load();
  if (s != INVALID_SOCKET) {
    if (shutdown(s, SD_BOTH) != 0)
      apptrace::AppDebugTraceW(u"call shutdown error(%d), profile=(%x)\n", WSAGetLastError(), classValue);
    if (closesocket(s) != 0)
      apptrace::AppDebugTraceW(u"call closesocket error(%d), profile=(%x)\n", WSAGetLastError(), classValue);
    socket = INVALID_SOCKET;
  }
  // Comes after the close, which is what gets Watch out of accept.
  StopThread(&acceptThread_);
  acceptThread_ = nullptr;
}

}  // namespace dunmere
