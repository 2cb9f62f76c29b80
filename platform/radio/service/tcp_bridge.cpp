#include "platform/radio/service/tcp_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/radio/sdp/data_element.h"
#include "platform/radio/service/mailbox.h"

namespace platform::radio::service {

namespace {

constexpr std::size_t kChunk = 16 * 1024;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n;
    {
      clock::ScopedOutsideBlock blocked;
      n = send(fd, data, size, MSG_NOSIGNAL);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

const sdp::Uuid& SyncMlClientClass() {
  static const sdp::Uuid kClass({0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x02, 0xEE, 0x00,
                                 0x00, 0x02});
  return kClass;
}

Bytes BridgeRecord(BridgeService service, std::uint8_t channel, const std::string& name) {
  using E = sdp::DataElement;
  std::vector<E> protocols{E::Sequence({E::Uuid16(0x0100)}), E::Sequence({E::Uuid16(0x0003), E::Uint8(channel)})};
  if (service != BridgeService::kSerialPort) protocols.push_back(E::Sequence({E::Uuid16(0x0008)}));  // OBEX
  const E serviceClass = service == BridgeService::kSyncMl ? E::Uuid128(SyncMlClientClass())
                         : service == BridgeService::kObjectPush ? E::Uuid16(0x1105)
                         : service == BridgeService::kFileTransfer ? E::Uuid16(0x1106)
                                                                   : E::Uuid16(0x1101);
  std::vector<E> attributes{
      E::Uint16(0x0001), E::Sequence({serviceClass}),
      E::Uint16(0x0004), E::Sequence(std::move(protocols)),
      E::Uint16(0x0005), E::Sequence({E::Uuid16(0x1002)}),  // public browse group
  };
  // The profile descriptor of the profiles that have one.
  if (service != BridgeService::kSyncMl) {
    attributes.push_back(E::Uint16(0x0009));
    attributes.push_back(E::Sequence({E::Sequence({serviceClass, E::Uint16(0x0100)})}));
  }
  attributes.push_back(E::Uint16(0x0100));
  attributes.push_back(E::Text(name));
  if (service == BridgeService::kObjectPush) {
    // Supported formats: any type of object.
    attributes.push_back(E::Uint16(0x0303));
    attributes.push_back(E::Sequence({E::Uint8(0xFF)}));
  }
  return sdp::Encode(E::Sequence(std::move(attributes)));
}

struct TcpBridge::Joint {
  std::shared_ptr<rfcomm::Port> port;  // loop only
  Mailbox mailbox;
  // Under the mailbox's lock.
  std::uint32_t events = 0;
  bool open = false;
  bool ended = false;
};

std::shared_ptr<TcpBridge::Joint> TcpBridge::NewJoint() {
  auto joint = std::make_shared<Joint>();
  std::lock_guard<std::mutex> guard(lock_);
  joints_.push_back(joint);
  return joint;
}

namespace {

rfcomm::Port::Callbacks JointCallbacks(const std::shared_ptr<TcpBridge::Joint>& joint);

}  // namespace

TcpBridge::~TcpBridge() { Stop(); }

std::uint16_t TcpBridge::ListenTcp(std::uint16_t tcpPort, const BdAddr& peer, std::uint8_t channel,
                                   std::string* error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(tcpPort);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *error = std::string("cannot listen on 127.0.0.1:") + std::to_string(tcpPort) + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return 0;
  }
  std::lock_guard<std::mutex> guard(lock_);
  listening_.push_back(fd);
  threads_.emplace_back([this, fd, peer, channel] { AcceptTcp(fd, peer, channel); });
  return ntohs(address.sin_port);
}

void TcpBridge::AcceptTcp(int listenFd, BdAddr peer, std::uint8_t channel) {
  while (!stopping_) {
    pollfd pfd{listenFd, POLLIN, 0};
    int ready;
    {
      clock::ScopedOutsideBlock blocked;
      ready = poll(&pfd, 1, 200);
    }
    if (ready <= 0) continue;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto joint = NewJoint();
    stack_.Call([&] { joint->port = stack_.rfcomm().Connect(peer, channel, 0, JointCallbacks(joint)); });
    std::lock_guard<std::mutex> guard(lock_);
    threads_.emplace_back([this, fd, joint] { Join(fd, joint); });
  }
}

std::uint8_t TcpBridge::OfferChannel(std::uint8_t channel, BridgeService service, const std::string& name,
                                     std::uint16_t tcpPort, std::string* error) {
  bool ok = false;
  stack_.Call([&] {
    if (channel == 0) channel = stack_.rfcomm().AllocateChannel();
    ok = channel != 0 && stack_.records().AddRecord(BridgeRecord(service, channel, name)).has_value();
  });
  if (!ok) {
    *error = "no RFCOMM channel or SDP record could be had";
    return 0;
  }
  std::lock_guard<std::mutex> guard(lock_);
  threads_.emplace_back([this, channel, tcpPort] { ListenRfcomm(channel, tcpPort); });
  return channel;
}

// A server port at a time: each connection is joined to a new TCP connection; when it ends the
// next port listens.
void TcpBridge::ListenRfcomm(std::uint8_t channel, std::uint16_t tcpPort) {
  while (!stopping_) {
    auto joint = NewJoint();
    stack_.Call([&] { joint->port = stack_.rfcomm().Listen(channel, 0, JointCallbacks(joint)); });
    joint->mailbox.WaitUntil(clock::DeadlineAfter(INFINITE), [&] { return joint->open || joint->ended; });
    if (stopping_ || !joint->open) break;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(tcpPort);
    int connected;
    {
      clock::ScopedOutsideBlock blocked;
      connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (connected != 0) {
      close(fd);
      stack_.Call([&] { joint->port->Close(); });
      continue;
    }
    Join(fd, joint);
  }
}

// Runs the port-to-TCP direction here and the TCP-to-port direction on a thread of its own.
void TcpBridge::Join(int tcpFd, std::shared_ptr<Joint> joint) {
  joint->mailbox.WaitUntil(clock::DeadlineAfter(INFINITE), [&] { return joint->open || joint->ended; });
  std::thread toPort([this, tcpFd, joint] {
    Bytes buffer(kChunk);
    for (;;) {
      ssize_t n;
      {
        clock::ScopedOutsideBlock blocked;
        n = recv(tcpFd, buffer.data(), buffer.size(), 0);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::size_t offset = 0;
      bool open = true;
      while (open && offset < static_cast<std::size_t>(n)) {
        std::size_t written = 0;
        joint->mailbox.Update([&] { joint->events &= ~(rfcomm::kEventTxEmpty | rfcomm::kEventFlowChanged); });
        stack_.Call([&] {
          open = joint->port &&
                 joint->port->Write(ByteSpan(buffer.data() + offset, static_cast<std::size_t>(n) - offset), written);
        });
        offset += written;
        if (open && offset < static_cast<std::size_t>(n))
          open = joint->mailbox.WaitUntil(clock::DeadlineAfter(INFINITE), [&] {
            return (joint->events & (rfcomm::kEventTxEmpty | rfcomm::kEventFlowChanged)) || joint->ended;
          }) && !joint->ended;
      }
      if (!open) break;
    }
    // The TCP side finished: the RFCOMM connection ends too.
    stack_.Call([&] {
      if (joint->port) joint->port->Close();
    });
    joint->mailbox.Update([&] { joint->ended = true; });
  });
  Bytes buffer(kChunk);
  for (;;) {
    bool ended = false;
    joint->mailbox.WaitUntil(clock::DeadlineAfter(INFINITE), [&] {
      ended = joint->ended;
      return (joint->events & rfcomm::kEventRxChar) || ended;
    });
    joint->mailbox.Update([&] { joint->events &= ~rfcomm::kEventRxChar; });
    bool sent = true;
    for (;;) {
      std::size_t got = 0;
      stack_.Call([&] {
        if (joint->port) got = joint->port->Read(buffer);
      });
      if (got == 0) break;
      if (!(sent = SendAll(tcpFd, buffer.data(), got))) break;
    }
    if (ended || !sent) break;
  }
  shutdown(tcpFd, SHUT_RDWR);
  stack_.Call([&] {
    if (joint->port) joint->port->Close();
  });
  joint->mailbox.Update([&] { joint->ended = true; });
  toPort.join();
  close(tcpFd);
}

void TcpBridge::Stop() {
  if (stopping_.exchange(true)) return;
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& weak : joints_)
      if (auto joint = weak.lock()) joint->mailbox.Update([&] { joint->ended = true; });
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  std::lock_guard<std::mutex> guard(lock_);
  for (int fd : listening_) close(fd);
  listening_.clear();
}

namespace {

rfcomm::Port::Callbacks JointCallbacks(const std::shared_ptr<TcpBridge::Joint>& joint) {
  std::weak_ptr<TcpBridge::Joint> weak = joint;
  return rfcomm::Port::Callbacks{
      .management =
          [weak](rfcomm::PortCode code) {
            if (auto j = weak.lock())
              j->mailbox.Update([&] {
                if (code == rfcomm::PortCode::kConnected) {
                  j->open = true;
                } else {
                  j->ended = true;
                }
              });
          },
      .events =
          [weak](std::uint32_t events) {
            if (auto j = weak.lock()) j->mailbox.Update([&] { j->events |= events; });
          },
  };
}

}  // namespace

}  // namespace platform::radio::service
