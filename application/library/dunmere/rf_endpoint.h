// The endpoints behind the channels: the base both kinds share (the socket, the hand-over event,
// PendingPackets), the listening endpoint of a server channel and the connecting endpoint of a
// client channel, and the socket helpers they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "application/library/dunmere/rf_manager.h"
#include "platform/radio/winradio/name_service.h"
#include "platform/radio/winradio/winradio_api.h"

namespace dunmere {

inline constexpr int kReceiveBufferSize = 16384;

class CBTRfCommBase : public std::enable_shared_from_this<CBTRfCommBase> {
 public:
  CBTRfCommBase(CBTRfManager* owner, bool server);
  virtual ~CBTRfCommBase();
  virtual void ResetClass() { serviceClass = GUID{}; }
  // Ends the endpoint's blocked calls (its sockets are shut down) before the manager lets it go.
  virtual void Abort() {}

  std::uint32_t serverFlag;
  GUID serviceClass{};
  std::uint32_t frameSize = 100;
  RfChannelCallback callback = nullptr;
  RfaChannel* channel = nullptr;
  CBTRfManager* manager;
  std::uint32_t rfcommChannel = 0;
  HANDLE event = nullptr;
  std::atomic<SOCKET> socket{INVALID_SOCKET};
  std::deque<void*> pendingPackets;  // send-queue lock
};

struct ConnSlot {
  std::uint32_t inUse = 0;
  std::atomic<SOCKET> socket{INVALID_SOCKET};
  DWORD threadId = 0;
  HANDLE thread = nullptr;
  std::uint8_t peer[6] = {};
};

class CBTRfCommServer final : public CBTRfCommBase {
 public:
  explicit CBTRfCommServer(CBTRfManager* owner);
  ~CBTRfCommServer() override;
  void Abort() override;

  // 1 success, 0 failure (the endpoint is then not listed).
  static int Register(CBTRfManager* owner, RfaChannel* owned, const GUID& cls, std::uint32_t size);
  std::uint16_t Accept();
  std::uint16_t Reject();
  void CloseConnection(ConnSlot& slot);
  void CloseAllConnections();
  void TearDown();
  ConnSlot* SlotByPeer(const std::uint8_t* peer);
  bool AnySlotInUse();
  bool HasAcceptThread() const { return acceptThread_ != nullptr; }
  void CurrentPeer(std::uint8_t* out);
  std::atomic<SOCKET>* SendSocket();

  ConnSlot slots[10];

 private:
  bool MakeListeningSocket(const GUID& cls, std::uint32_t size);
  bool RegisterRecord(std::uint16_t classValue);
  void StartAcceptThread();
  static DWORD SocketWatchThreadProc(LPVOID self);
  static DWORD SocketClientThreadProc(LPVOID self);
  void Watch();
  void Serve();
  void ClearSlot(ConnSlot& slot);

  SOCKADDR_BTH bound_{};
  CSADDR_INFO address_{};
  WSAQUERYSETW query_{};
  BLOB blob_{};
  std::unique_ptr<class SetServiceBlob> record_;
  HANDLE recordHandle_ = nullptr;
  WCHAR instanceName_[256] = {};
  GUID queryClass_{};
  HANDLE acceptThread_ = nullptr;
  ConnSlot* current_ = nullptr;
  std::atomic<SOCKET> currentSocket_{INVALID_SOCKET};
  Lock serverLock_;
  HANDLE receiveThread_ = INVALID_HANDLE_VALUE;
};

class CBTRfCommClient final : public CBTRfCommBase {
 public:
  explicit CBTRfCommClient(CBTRfManager* owner);
  ~CBTRfCommClient() override;
  void Abort() override;

  // On the dispatch thread: connect, then start the receive thread; false when the connect failed.
  bool Open(const GUID& cls, RfaChannel* owner, std::uint64_t address);
  void Close();
  bool HasReceiveThread() const { return receiveThread_ != INVALID_HANDLE_VALUE; }
  std::uint64_t remote() const { return remote_; }

 private:
  bool ConnectTo(const GUID& cls, RfaChannel* owner, std::uint64_t address);
  void StartReceiveThread();
  static DWORD SocketRecvThreadProc(LPVOID self);
  void Receive();

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t remote_ = 0;
  std::uint32_t pollWaitMs_ = 100;
  HANDLE receiveThread_ = INVALID_HANDLE_VALUE;
};

// Waits up to waitMs for data and receives at most 16384 bytes: the count, 0 when nothing came
// within the wait, -1 at the end or on an error.
int WaitAndReceive(SOCKET socket, std::uint32_t waitMs, std::uint8_t* buffer);
// Waits for writability and sends the bytes from *offset on, moving *offset past what was taken:
// the count taken by this call when every byte is now taken, 0 when not writable in time, -1 on an
// error (*offset tells how far it got, so that a retry goes on from there).
int WaitAndSend(SOCKET socket, std::uint32_t waitMs, const std::uint8_t* data, std::uint32_t length,
                std::uint32_t* offset);
// Waits for the thread's end (300 seconds); after that it is left to end alone. The handle is
// closed and set to INVALID_HANDLE_VALUE.
void StopThread(HANDLE* thread);
// "SocketMute": the MTU connected sockets are set to (200 without it, 0 leaves them alone).
std::uint32_t SocketMtu();
// A thread of the endpoint, holding its own reference to it.
HANDLE StartEndpointThread(const std::shared_ptr<CBTRfCommBase>& endpoint, LPTHREAD_START_ROUTINE start,
                           DWORD* threadId);
// Waits up to waitMs for the end of every endpoint thread started so far (at unload, once their
// sockets are shut); false when one is still running.
bool JoinEndpointThreads(DWORD waitMs);
// The endpoint a thread was started with (its reference is released when the holder goes).
std::shared_ptr<CBTRfCommBase> TakeEndpoint(LPVOID parameter);

// The address as 6 bytes, most significant first, and back.
void AddressBytes(std::uint64_t address, std::uint8_t* out);
std::uint64_t AddressValue(const std::uint8_t* bytes);

}  // namespace dunmere
