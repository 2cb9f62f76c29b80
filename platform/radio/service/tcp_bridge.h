// The TCP bridge: joins RFCOMM connections of a stack to TCP connections on the loopback address,
// so that tools that speak TCP (OBEX over TCP) reach the radio's servers and clients.
//   - Outward: a TCP port on 127.0.0.1 whose every connection becomes an RFCOMM connection to a
//     peer's channel.
//   - Inward: an RFCOMM server channel (with its SDP record) whose every connection becomes a TCP
//     connection to a port on 127.0.0.1.
// Each joined pair has two threads, one for each direction; bytes pass unchanged, with RFCOMM's
// flow control holding the TCP side back, and either side's end ends the other.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/radio/sdp/uuid.h"
#include "platform/radio/service/radio_stack.h"

namespace platform::radio::service {

// The record an inward channel is offered under.
// kSyncMl is a SyncML client's service: the 128-bit class 00000002-0000-1000-8000-0002EE000002
// over OBEX, the record a SyncML server (a phone) looks for.
enum class BridgeService : std::uint8_t { kSerialPort, kObjectPush, kFileTransfer, kSyncMl };

// 00000002-0000-1000-8000-0002EE000002.
const sdp::Uuid& SyncMlClientClass();

// The SDP record of such a service on a channel.
Bytes BridgeRecord(BridgeService service, std::uint8_t channel, const std::string& name);

class TcpBridge {
 public:
  explicit TcpBridge(RadioStack& stack) : stack_(stack) {}
  ~TcpBridge();
  TcpBridge(const TcpBridge&) = delete;
  TcpBridge& operator=(const TcpBridge&) = delete;

  // Outward: listens on 127.0.0.1:tcpPort (0: any free port); the port taken, 0 on failure.
  std::uint16_t ListenTcp(std::uint16_t tcpPort, const BdAddr& peer, std::uint8_t channel, std::string* error);
  // Inward: offers an RFCOMM channel (0: the next free one) with a record; the channel, 0 on
  // failure.
  std::uint8_t OfferChannel(std::uint8_t channel, BridgeService service, const std::string& name,
                            std::uint16_t tcpPort, std::string* error);
  void Stop();

  // One RFCOMM port joined to one TCP connection.
  struct Joint;

 private:
  void AcceptTcp(int listenFd, BdAddr peer, std::uint8_t channel);
  void ListenRfcomm(std::uint8_t channel, std::uint16_t tcpPort);
  void Join(int tcpFd, std::shared_ptr<Joint> joint);
  std::shared_ptr<Joint> NewJoint();

  RadioStack& stack_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::list<std::thread> threads_;
  std::list<int> listening_;
  std::list<std::weak_ptr<Joint>> joints_;
};

}  // namespace platform::radio::service
