/*
 * Provides stream sockets of the AF_DURIDODOD family on top of RFCOMM ports that the radio service
 * owns. The socket layer creates them through the registered factory, after which a socket either
 * binds, listens and hands out accepted connections, or connects by itself. Each blocking call
 * copies the service client and port handle under the socket's lock, waits on the service without
 * the lock in short slices, and then looks at the shared state again. Closing marks the socket
 * canceled and closes its ports, which is how calls blocked in other threads come to return.
 */
#include "platform/radio/winradio/radio_socket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/net/address_family.h"
#include "platform/net/winsock_errors.h"
#include "platform/radio/l2cap_channel.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/security_gate.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/service_channel.h"
#include "platform/radio/winradio/winradio_api.h"

namespace platform::radio::winradio {
namespace {

using rfcomm::PortCode;

// How long one wait on the radio service lasts before the socket looks at its state again (a
// connection ended by another thread's wait); closesocket ends a wait at once.
constexpr std::uint32_t kWaitSliceMs = 500;
// Most bytes handed to the service in one write or asked of it in one read.
constexpr int kMostTransfer = 32 * 1024;
// Server ports kept listening on a channel at most, whatever the backlog.
constexpr int kMostListening = 8;
// The frame size a connection asks for when no SO_BTH_MTU was set.
constexpr ULONG kDefaultMtu = 127;

// Reads the six address bytes from the last to the first, as they are stored low byte first: 11 22
// 33 44 55 66 gives 0x665544332211.
std::uint64_t ReadAddress(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 5; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// The caller must have checked that name has room for kSockaddrBthSize bytes. Clearing all of them
// first leaves the fields not written here, such as the service class, at zero.
void WriteSockaddr(std::uint64_t address, std::uint32_t port, sockaddr* name, int* nameLength) {
  auto* raw = reinterpret_cast<std::uint8_t*>(name);
  std::memset(raw, 0, kSockaddrBthSize);
  raw[0] = static_cast<std::uint8_t>(AF_DURIDODOD);
  for (int i = 0; i < 8; ++i) raw[kSockaddrBthAddressOffset + i] = static_cast<std::uint8_t>(address >> (8 * i));
  std::memcpy(raw + kSockaddrBthPortOffset, &port, sizeof port);
  *nameLength = kSockaddrBthSize;
}

// The error of a connection that could not be made, or that ended, by the port's code.
int ErrorOfCode(std::uint32_t code) {
  // An orderly close by the peer also maps to a reset here, so Recv and WaitForEnd test for
  // kPeerClosed themselves before they ask for an error. Codes not listed count as a reset.
  switch (static_cast<PortCode>(code)) {
    case PortCode::kRefused: return WSAEHOSTDOWN;  // DM: nothing listens there
    case PortCode::kSecurityRefused: return WSAEACCES;
    case PortCode::kTimeout:
    case PortCode::kNoLink: return WSAETIMEDOUT;  // the peer did not answer the page
    case PortCode::kInUse: return WSAEADDRINUSE;
    case PortCode::kStopped: return WSAENETDOWN;
    case PortCode::kPeerClosed:
    case PortCode::kLinkLost:
    default: return WSAECONNRESET;
  }
}

// One socket, whose fields are guarded by lock_. The mutex is not recursive, so helpers that lock
// it, such as Failed, Wait and Usable, must be called without it. A port handle of 0 means there
// is none; each other handle kept here is closed by this socket.
class RadioSocket final : public net::SocketImpl {
 public:
  RadioSocket() = default;
  // A connection taken by accept.
  RadioSocket(std::shared_ptr<service::RadioClient> radio, std::uint64_t local, std::uint32_t channel,
              std::uint64_t peer, std::uint32_t port)
      : radio_(std::move(radio)), state_(State::kConnected), bound_(true), address_(local), port_(channel),
        peer_(peer), handle_(port) {}
  ~RadioSocket() override { Release(); }

  int Bind(const sockaddr* name, int nameLength) override {
    if (!name || nameLength < kSockaddrBthSize) return WSAEFAULT;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(name);
    if ((raw[0] | (raw[1] << 8)) != AF_DURIDODOD) return WSAEAFNOSUPPORT;
    std::uint32_t port = 0;
    std::memcpy(&port, raw + kSockaddrBthPortOffset, sizeof port);
    // RFCOMM server channels end at 30. Port 0 passes and is bound as it stands: such a socket can
    // still connect, but Listen turns it down.
    if (port != BT_PORT_ANY && port > 30) return WSAEINVAL;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (bound_ || state_ != State::kIdle) return WSAEINVAL;
    }
    const auto radio = Radio();
    if (!radio) return WSAENETDOWN;
    service::LocalDevice local;
    if (radio->LocalInfo(&local) != ERROR_SUCCESS) {
      DropRadio();
      return WSAENETDOWN;
    }
    const std::uint64_t wanted = ReadAddress(raw + kSockaddrBthAddressOffset);
    // An address of zero means whichever local radio there is; any other must be this radio's own.
    if (wanted != 0 && wanted != local.address.Value()) return WSAEADDRNOTAVAIL;
    bool allocated = false;
    if (port == BT_PORT_ANY) {
      std::uint8_t channel = 0;
      if (radio->AllocateChannel(&channel) != ERROR_SUCCESS) return WSAENETDOWN;
      // Channel 0 is the service's answer that no channel is free.
      if (channel == 0) return WSAEADDRINUSE;
      port = channel;
      allocated = true;
    }
    std::lock_guard<std::mutex> guard(lock_);
    radio_ = radio;
    address_ = local.address.Value();
    port_ = port;
    // Remembered so that Release gives back a channel the service picked, but leaves one the
    // caller named alone.
    allocated_ = allocated;
    bound_ = true;
    return 0;
  }

  int GetSockName(sockaddr* name, int* nameLength) override {
    if (!name || !nameLength || *nameLength < kSockaddrBthSize) return WSAEFAULT;
    std::lock_guard<std::mutex> guard(lock_);
    // A socket that connected without bind passes this check too, because Connecting marks it
    // bound.
    if (!bound_) return WSAEINVAL;
    WriteSockaddr(address_, port_, name, nameLength);
    return 0;
  }

  int Listen(int backlog) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // A repeated listen succeeds and leaves the first backlog in force.
      if (state_ == State::kListening) return 0;
      if (!bound_ || state_ != State::kIdle || port_ < 1 || port_ > 30) return WSAEINVAL;
      // A backlog of 0 becomes 1, 5 stays 5 and 200 becomes 8.
      listening_ = std::clamp(backlog, 1, kMostListening);
      state_ = State::kListening;
    }
    // Called after the block above has let go of the lock, since FillListeners takes it for
    // itself.
    if (int err = FillListeners()) return err;
    return 0;
  }

  int Accept(std::unique_ptr<net::SocketImpl>* out, sockaddr* name, int* nameLength) override {
    if (name && (!nameLength || *nameLength < kSockaddrBthSize)) return WSAEFAULT;
    for (;;) {
      std::vector<std::uint32_t> listeners;
      std::shared_ptr<service::RadioClient> radio;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (canceled_) return WSAEINTR;
        if (state_ != State::kListening) return WSAEINVAL;
        // Works on a copy, because another accept or a close may change the list while this thread
        // waits.
        listeners = listeners_;
        radio = radio_;
      }
      // The oldest server port is waited on; the others are only looked at.
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        service::PortEvent event;
        // With three server ports the waits are 500, 0 and 0 ms, so a peer that reached a later
        // port is noticed after about one slice at the latest.
        const DWORD err = radio->PortWait(listeners[i], 0, i == 0 ? kWaitSliceMs : 0, &event);
        if (err != ERROR_SUCCESS) return Failed(err);
        if (!event.code || *event.code != static_cast<std::uint32_t>(PortCode::kConnected)) continue;
        return Take(*radio, listeners[i], out, name, nameLength);
      }
      // The list can be empty when Take could not open a replacement. Trying again here keeps the
      // loop from spinning with nothing to wait on.
      if (listeners.empty() && FillListeners() != 0) return WSAENETDOWN;
    }
  }

  int Connect(const sockaddr* name, int nameLength) override {
    if (!name || nameLength < kSockaddrBthSize) return WSAEFAULT;
    SOCKADDR_BTH target;
    std::memcpy(&target, name, sizeof target);
    if (target.addressFamily != AF_DURIDODOD) return WSAEAFNOSUPPORT;
    // Only the low 48 bits are the device address.
    const BdAddr peer = BdAddr::FromValue(target.btAddr & 0xFFFFFFFFFFFFull);
    if (peer.IsZero()) return WSAEADDRNOTAVAIL;
    // Port 0 is allowed and means that the channel is looked up from the service class.
    if (target.port != 0 && target.port > 30) return WSAEINVAL;
    service::PortOptions options;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (state_ == State::kConnected) return WSAEISCONN;
      if (state_ == State::kConnecting) return WSAEALREADY;
      if (state_ != State::kIdle) return WSAEINVAL;
      // Claims the socket before the lock is released, so a second connect during the slow part
      // gets WSAEALREADY.
      state_ = State::kConnecting;
      options = OptionsLocked();
    }
    const int err = Connecting(peer, target, options);
    std::lock_guard<std::mutex> guard(lock_);
    // A failed attempt puts the socket back to idle, and connect may be called again.
    if (state_ == State::kConnecting) state_ = err ? State::kIdle : State::kConnected;
    return err;
  }

  int Send(const char* buffer, int length, int flags, int* sent) override {
    if (flags != 0) return WSAEOPNOTSUPP;
    if (length < 0 || (!buffer && length > 0)) return WSAEFAULT;
    for (;;) {
      std::shared_ptr<service::RadioClient> radio;
      std::uint32_t handle = 0;
      // Asked again on each pass, so a shutdown or close that came during the wait ends the call.
      if (int err = Usable(sendShut_, &radio, &handle)) return err;
      if (length == 0) {
        *sent = 0;
        return 0;
      }
      if (Ended(nullptr)) return WSAECONNRESET;
      std::uint32_t written = 0;
      // Large sends are accepted in part: of 40,000 bytes at most 32,768 are written, and the
      // caller sends the rest. The service may take fewer still, which the sent count shows.
      const auto chunk = static_cast<std::size_t>(std::min(length, kMostTransfer));
      const DWORD err = radio->PortWrite(handle, ByteSpan(reinterpret_cast<const std::uint8_t*>(buffer), chunk),
                                         &written);
      if (err != ERROR_SUCCESS) return Failed(err);
      if (written > 0) {
        *sent = static_cast<int>(written);
        return 0;
      }
      // Flow control holds the data back: wait until sending may go on.
      if (NonBlocking()) return WSAEWOULDBLOCK;
      if (int failed = Wait(*radio, handle, rfcomm::kEventTxEmpty | rfcomm::kEventFlowChanged)) return failed;
    }
  }

  int Recv(char* buffer, int length, int flags, int* received) override {
    if (flags != 0) return WSAEOPNOTSUPP;
    if (length < 0 || (!buffer && length > 0)) return WSAEFAULT;
    // These bytes have already left the port, so they are older than anything PortRead can return
    // and must go first to keep the stream in order.
    if (TakePeeked(buffer, length, received)) return 0;
    for (;;) {
      std::shared_ptr<service::RadioClient> radio;
      std::uint32_t handle = 0;
      if (int err = Usable(recvShut_, &radio, &handle)) return err;
      // Whatever came before the end is read first.
      std::uint32_t endCode = 0;
      // Sampled before the read on purpose. If the end is recorded just after this, the empty read
      // leads to another pass that fetches the last bytes; sampled after the read, bytes that came
      // in between would be lost.
      const bool ended = Ended(&endCode);
      Bytes data;
      const DWORD err = radio->PortRead(handle, static_cast<std::size_t>(std::min(length, kMostTransfer)), &data);
      if (err != ERROR_SUCCESS) return Failed(err);
      if (!data.empty() || length == 0) {
        std::memcpy(buffer, data.data(), data.size());
        *received = static_cast<int>(data.size());
        return 0;
      }
      if (ended) {
        // Only the peer's orderly close reads as zero bytes; any other end is reported as an
        // error.
        if (endCode != static_cast<std::uint32_t>(PortCode::kPeerClosed)) return ErrorOfCode(endCode);
        *received = 0;
        return 0;
      }
      if (NonBlocking()) return WSAEWOULDBLOCK;
      if (int failed = Wait(*radio, handle, rfcomm::kEventRxChar | rfcomm::kEventConnectionLost)) return failed;
    }
  }

  int Shutdown(int how) override {
    std::shared_ptr<service::RadioClient> radio;
    std::uint32_t handle = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (state_ != State::kConnected) return WSAENOTCONN;
      if (how == SD_RECEIVE || how == SD_BOTH) recvShut_ = true;
      if (how == SD_SEND || how == SD_BOTH) sendShut_ = true;
      // Closing one direction only sets a flag in this socket; the port stays open and the peer is
      // not told.
      if (how != SD_BOTH) return 0;
      // RFCOMM has no half-closed connection: both ways ends it, and the peer reads its end.
      radio = radio_;
      shutdown_ = true;
      // Taking the handle out under the lock leaves 0 behind, so neither a second shutdown nor
      // Release closes the same port again.
      std::swap(handle, handle_);
    }
    if (handle) radio->Close(handle);
    return 0;
  }

  int SetOption(int level, int option, const char* value, int valueLength) override {
    if (level != SOL_RFCOMM) return WSAENOPROTOOPT;
    if (!value || valueLength < static_cast<int>(sizeof(ULONG))) return WSAEFAULT;
    ULONG set = 0;
    std::memcpy(&set, value, sizeof set);
    std::shared_ptr<service::RadioClient> radio;
    std::vector<std::uint32_t> listeners;
    std::uint8_t demands = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      switch (option) {
        case SO_BTH_AUTHENTICATE: authenticate_ = set != 0; break;
        case SO_BTH_ENCRYPT: encrypt_ = set != 0; break;
        case SO_BTH_MTU:
          if (set < RFCOMM_MIN_MTU || set > RFCOMM_MAX_MTU) return WSAEINVAL;
          mtu_ = set;  // the frame size of the connections made or taken afterwards
          return 0;
        default: return WSAENOPROTOOPT;
      }
      // In the other states storing the value is enough, as OptionsLocked reads it when the next
      // port is opened.
      if (state_ != State::kListening) return 0;
      // A listening socket's server ports ask it of the next connections they take.
      radio = radio_;
      listeners = listeners_;
      demands = OptionsLocked().demands;
    }
    // Done on the copied list without the lock, so calls to the service do not block other users
    // of the socket.
    for (auto handle : listeners)
      if (radio->PortSetSecurity(handle, demands) != ERROR_SUCCESS) return WSAENETDOWN;
    return 0;
  }

  int SendTo(const char*, int, int, const sockaddr*, int, int*) override { return WSAEOPNOTSUPP; }
  int RecvFrom(char*, int, int, sockaddr*, int*, int*) override { return WSAEOPNOTSUPP; }
  int SetNonBlocking(bool nonBlocking) override {
    std::lock_guard<std::mutex> guard(lock_);
    nonBlocking_ = nonBlocking;
    return 0;
  }

  int GetOption(int level, int option, char* value, int* valueLength) override {
    if (level != SOL_RFCOMM) return WSAENOPROTOOPT;
    if (*valueLength < static_cast<int>(sizeof(ULONG))) return WSAEFAULT;
    ULONG got = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      switch (option) {
        case SO_BTH_AUTHENTICATE: got = authenticate_; break;
        case SO_BTH_ENCRYPT: got = encrypt_; break;
        // The unset size stays 0 inside the socket and is passed on to the service that way; only
        // the caller is shown the default.
        case SO_BTH_MTU: got = mtu_ ? mtu_ : kDefaultMtu; break;
        default: return WSAENOPROTOOPT;
      }
    }
    std::memcpy(value, &got, sizeof got);
    *valueLength = sizeof got;
    return 0;
  }

  // Readable: bytes read ahead (kept for recv), the connection's end, or an error; a connected
  // socket is always writable (send waits for credits itself).
  int Poll(bool write, std::uint32_t waitMs, bool* ready) override {
    // Fixed once, so the passes of the loop share one time limit and do not start it afresh.
    const std::uint64_t deadline = clock::DeadlineAfter(waitMs);
    for (;;) {
      std::shared_ptr<service::RadioClient> radio;
      std::uint32_t handle = 0;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (canceled_ || shutdown_) return WSAEINTR;
        if (state_ != State::kConnected) return write ? WSAENOTCONN : WSAEINVAL;
        // Ready means that recv would not block, which also holds when it would return the end or
        // an error at once.
        if (write || !peeked_.empty() || ended_ || recvShut_ || !handle_) {
          *ready = true;
          return 0;
        }
        radio = radio_;
        handle = handle_;
      }
      Bytes data;
      // Whether data is there is found out by reading it, so the bytes have to be kept for recv.
      const DWORD err = radio->PortRead(handle, kMostTransfer, &data);
      if (err != ERROR_SUCCESS) return Failed(err);
      if (!data.empty()) {
        std::lock_guard<std::mutex> guard(lock_);
        peeked_.insert(peeked_.end(), data.begin(), data.end());
        // The next pass finds peeked_ filled and reports the socket ready.
        continue;
      }
      // Checked after the read, so a wait of 0 ms still looks at the port once.
      const std::uint32_t left = clock::RemainingMs(deadline);
      if (left == 0) {
        *ready = false;
        return 0;
      }
      // With 1200 ms left, the waits last at most 500, 500 and 200 ms.
      if (int failed = Wait(*radio, handle, rfcomm::kEventRxChar | rfcomm::kEventConnectionLost,
                            std::min(left, kWaitSliceMs)))
        return failed;
    }
  }
  int WaitForEnd(std::uint32_t waitMs, bool* ended, int* error) override {
    const std::uint64_t deadline = clock::DeadlineAfter(waitMs);
    for (;;) {
      std::shared_ptr<service::RadioClient> radio;
      std::uint32_t handle = 0;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (canceled_ || shutdown_) return WSAEINTR;
        if (state_ != State::kConnected) return WSAENOTCONN;
        // Comes before the deadline check, so an end recorded by the last slice is still reported
        // when the time has run out.
        if (ended_) {
          *ended = true;
          *error = endCode_ == static_cast<std::uint32_t>(PortCode::kPeerClosed) ? 0 : ErrorOfCode(endCode_);
          return 0;
        }
        if (!handle_) return WSAEINTR;
        radio = radio_;
        handle = handle_;
      }
      const std::uint32_t left = clock::RemainingMs(deadline);
      if (left == 0) {
        *ended = false;
        return 0;
      }
      // Only the port's management codes: its data stays for recv.
      if (const int err = Wait(*radio, handle, 0, std::min(left, kWaitSliceMs))) {
        // A reset here means that the service no longer has the connection, which is an end with
        // an error; other failures belong to this call itself.
        if (err != WSAECONNRESET) return err;
        *ended = true;
        *error = err;
        return 0;
      }
    }
  }
  // The object stays alive after this, and the destructor's own Release then finds canceled_ set
  // and does nothing.
  void Cancel() override { Release(); }

 private:
  // Closing is not a state: canceled_ and shutdown_ record it beside the state, and are checked
  // first where both matter.
  enum class State : std::uint8_t { kIdle, kListening, kConnecting, kConnected };

  // The frame size and security the socket's options ask of its ports (lock held).
  service::PortOptions OptionsLocked() const {
    return service::PortOptions{
        .frameSize = static_cast<std::uint16_t>(mtu_),
        .demands = static_cast<std::uint8_t>((authenticate_ ? kDemandAuthentication : 0) |
                                             (encrypt_ ? kDemandEncryption : 0)),
    };
  }

  bool NonBlocking() {
    std::lock_guard<std::mutex> guard(lock_);
    return nonBlocking_;
  }

  // Bytes that Poll read ahead go first.
  bool TakePeeked(char* buffer, int length, int* received) {
    std::lock_guard<std::mutex> guard(lock_);
    if (peeked_.empty() || length <= 0) return false;
    // With 10 bytes kept and room for 4, the first 4 are handed out and 6 stay for the next call.
    const auto count = std::min<std::size_t>(peeked_.size(), static_cast<std::size_t>(length));
    std::memcpy(buffer, peeked_.data(), count);
    peeked_.erase(peeked_.begin(), peeked_.begin() + static_cast<std::ptrdiff_t>(count));
    *received = static_cast<int>(count);
    return true;
  }

  // A failed call of the radio service: the socket was closed under it, or the service failed.
  int Failed(DWORD err) {
    std::lock_guard<std::mutex> guard(lock_);
    // Must come first: Release closes the ports, and the service errors that follow from it should
    // read as an interrupted call.
    if (canceled_) return WSAEINTR;
    if (err == ERROR_OPERATION_ABORTED || err == ERROR_INVALID_HANDLE) return shutdown_ ? WSAESHUTDOWN : WSAEINTR;
    if (err == ERROR_PIPE_NOT_CONNECTED) return WSAECONNRESET;
    return WSAENETDOWN;
  }

  // The connection's port for a transfer, or why there is none.
  int Usable(bool& shut, std::shared_ptr<service::RadioClient>* radio, std::uint32_t* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    if (canceled_) return WSAEINTR;
    if (state_ != State::kConnected) return WSAENOTCONN;
    if (shut || !handle_) return WSAESHUTDOWN;
    *radio = radio_;
    *handle = handle_;
    return 0;
  }

  // Whether the connection has ended, and by which code.
  bool Ended(std::uint32_t* code) {
    std::lock_guard<std::mutex> guard(lock_);
    if (code) *code = endCode_;
    return ended_;
  }

  // One slice of waiting for the mask's events on the connection; a management code other than
  // Connected ends it (the first such code is kept).
  int Wait(service::RadioClient& radio, std::uint32_t handle, std::uint32_t mask,
           std::uint32_t sliceMs = kWaitSliceMs) {
    // Returns 0 for an event, for a slice that ran out and for a recorded end alike, so callers
    // loop and look at the state again.
    service::PortEvent event;
    const DWORD err = radio.PortWait(handle, mask, sliceMs, &event);
    if (err != ERROR_SUCCESS) return Failed(err);
    if (event.code && *event.code != static_cast<std::uint32_t>(PortCode::kConnected)) {
      std::lock_guard<std::mutex> guard(lock_);
      // Later codes are ignored, so the reason reported stays the one that really ended the
      // connection.
      if (!ended_) endCode_ = *event.code;
      ended_ = true;
    }
    return 0;
  }

  int Connecting(const BdAddr& peer, const SOCKADDR_BTH& target, const service::PortOptions& options) {
    auto radio = Radio();
    if (!radio) return WSAENETDOWN;
    service::LocalDevice local;
    if (radio->LocalInfo(&local) != ERROR_SUCCESS) {
      DropRadio();
      return WSAENETDOWN;
    }
    std::uint8_t channel = static_cast<std::uint8_t>(target.port);
    if (channel == 0) {
      const GUID serviceClass = target.serviceClassId;  // out of the packed address
      if (int err = FindServiceChannel(*radio, peer, serviceClass, &channel)) return err;
    }
    std::uint32_t handle = 0;
    if (radio->PortConnect(peer, channel, &handle, options) != ERROR_SUCCESS) return WSAENETDOWN;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // A socket that was bound already has its client and keeps it.
      if (!radio_) radio_ = radio;
      // Published so that Release in another thread can close this port and so end the wait below.
      connecting_ = handle;
      // A close that ran before the handle was published could not see it, so the port is closed
      // here.
      if (canceled_) {
        connecting_ = 0;
        radio->Close(handle);
        return WSAEINTR;
      }
    }
    std::uint32_t code = 0;
    // There is no time limit of its own: the loop ends with the port's first code or with a failed
    // call, which a close brings about.
    for (;;) {
      service::PortEvent event;
      const DWORD err = radio->PortWait(handle, 0, kWaitSliceMs, &event);
      if (err != ERROR_SUCCESS) return Failed(err);
      if (event.code) {
        code = *event.code;
        break;
      }
    }
    std::lock_guard<std::mutex> guard(lock_);
    connecting_ = 0;
    // Release has taken over connecting_ and closes the port itself, so it is not closed a second
    // time here.
    if (canceled_) return WSAEINTR;
    if (code != static_cast<std::uint32_t>(PortCode::kConnected)) {
      radio->Close(handle);
      return ErrorOfCode(code);
    }
    handle_ = handle;
    peer_ = peer.Value();
    if (!bound_) address_ = local.address.Value();
    bound_ = true;
    port_ = channel;
    return 0;
  }

  // Server ports until as many listen as the backlog asks.
  int FillListeners() {
    for (;;) {
      std::shared_ptr<service::RadioClient> radio;
      std::uint8_t channel = 0;
      service::PortOptions options;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (canceled_) return WSAEINTR;
        // With a backlog of 3 and 2 ports open, one more is opened and the next pass returns here.
        if (static_cast<int>(listeners_.size()) >= listening_) return 0;
        radio = radio_;
        channel = static_cast<std::uint8_t>(port_);
        options = OptionsLocked();
      }
      // Each takes one connection, which accept hands to a socket of its own: when that connection
      // ends the port must not take the next peer while the socket is still open.
      options.oneConnection = true;
      std::uint32_t handle = 0;
      if (radio->PortListen(channel, &handle, options) != ERROR_SUCCESS) return WSAENETDOWN;
      std::lock_guard<std::mutex> guard(lock_);
      // Release may have emptied the list while PortListen ran. A handle added now would have no
      // one left to close it.
      if (canceled_) {
        radio->Close(handle);
        return WSAEINTR;
      }
      listeners_.push_back(handle);
    }
  }

  // Hands a connected server port to a new socket and opens another in its place.
  int Take(service::RadioClient& radio, std::uint32_t handle, std::unique_ptr<net::SocketImpl>* out, sockaddr* name,
           int* nameLength) {
    service::PortConnection connection;
    // When the service cannot name the peer, the connection is still accepted, with peer address
    // 0.
    const bool known = radio.PortGetConnection(handle, &connection) == ERROR_SUCCESS;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = std::find(listeners_.begin(), listeners_.end(), handle);
      // The handle is missing when another accept took this port first.
      if (canceled_ || it == listeners_.end()) return WSAEINTR;
      // Removing the handle and giving it to the new socket under one lock leaves exactly one
      // owner to close it. The new socket does not count the channel as allocated, so its end does
      // not free the listener's channel.
      listeners_.erase(it);
      *out = std::make_unique<RadioSocket>(radio_, address_, port_, known ? connection.peer.Value() : 0, handle);
    }
    if (name) WriteSockaddr(known ? connection.peer.Value() : 0, port_, name, nameLength);
    // A failure is not reported, since the accepted connection is good; Accept tries again once no
    // server port is left.
    FillListeners();
    return 0;
  }

  // Closes every port of the socket and frees its channel; calls blocked on them return.
  void Release() {
    std::shared_ptr<service::RadioClient> radio;
    std::vector<std::uint32_t> handles;
    bool freeChannel = false;
    std::uint8_t channel = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (canceled_) return;
      // Set before the ports are closed, so that the calls this wakes see it and return WSAEINTR.
      // It is never cleared, and only the first caller gets past the check above.
      canceled_ = true;
      radio = radio_;
      handles.swap(listeners_);
      for (auto h : {handle_, connecting_})
        if (h) handles.push_back(h);
      handle_ = connecting_ = 0;
      freeChannel = allocated_;
      channel = static_cast<std::uint8_t>(port_);
    }
    // Without a client the socket was neither bound nor connected, and holds nothing at the
    // service.
    if (!radio) return;
    for (auto h : handles) radio->Close(h);
    // Freed after the ports on the channel are closed, so it is not given out while they still use
    // it.
    if (freeChannel) radio->FreeChannel(channel);
  }

  std::mutex lock_;
  std::shared_ptr<service::RadioClient> radio_;
  State state_ = State::kIdle;
  bool bound_ = false;
  bool allocated_ = false;  // the channel was taken by bind and goes back at the end
  std::uint64_t address_ = 0;
  std::uint32_t port_ = 0;
  std::uint64_t peer_ = 0;
  std::uint32_t handle_ = 0;      // the connection's port
  std::uint32_t connecting_ = 0;  // a client port not yet connected
  std::vector<std::uint32_t> listeners_;
  // How many server ports should be open, from 1 to kMostListening once listen was called.
  int listening_ = 0;
  bool canceled_ = false;
  bool shutdown_ = false;
  bool sendShut_ = false;
  bool recvShut_ = false;
  bool ended_ = false;
  // Has a meaning only while ended_ is true.
  std::uint32_t endCode_ = 0;
  bool authenticate_ = false;
  bool encrypt_ = false;
  ULONG mtu_ = 0;
  bool nonBlocking_ = false;
  Bytes peeked_;  // read ahead by Poll
};

int MakeSocket(int type, int protocol, std::unique_ptr<net::SocketImpl>* out) {
  if (type != SOCK_STREAM) return WSAESOCKTNOSUPPORT;
  // The protocol has to be named; 0 is not taken as a default.
  if (protocol != BTHPROTO_RFCOMM) return WSAEPROTONOSUPPORT;
  *out = std::make_unique<RadioSocket>();
  return 0;
}

// "(XX:XX:XX:XX:XX:XX)", most significant byte first.
int WriteAddress(const sockaddr* address, int length, std::string* text) {
  if (length < kSockaddrBthSize) return WSAEFAULT;
  const std::uint64_t value = ReadAddress(reinterpret_cast<const std::uint8_t*>(address) + kSockaddrBthAddressOffset);
  char buffer[24];
  // Bytes stored as 11 22 33 44 55 66 give (66:55:44:33:22:11). That is 19 characters and the
  // terminator, which fits the buffer; the port is left out.
  std::snprintf(buffer, sizeof buffer, "(%02X:%02X:%02X:%02X:%02X:%02X)", static_cast<unsigned>(value >> 40 & 0xFF),
                static_cast<unsigned>(value >> 32 & 0xFF), static_cast<unsigned>(value >> 24 & 0xFF),
                static_cast<unsigned>(value >> 16 & 0xFF), static_cast<unsigned>(value >> 8 & 0xFF),
                static_cast<unsigned>(value & 0xFF));
  *text = buffer;
  return 0;
}

}  // namespace

// Has to run before sockets of this family are asked for, because it gives the socket layer both
// the factory and the address formatter.
void RegisterRadioSocketFamily() { net::RegisterAddressFamily(AF_DURIDODOD, &MakeSocket, &WriteAddress); }

}  // namespace platform::radio::winradio
