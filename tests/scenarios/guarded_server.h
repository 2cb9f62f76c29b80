// Machine A of the security scenarios and of the authorised-connect benchmark: the shipped server
// over its own stack, started by a GAP client (an automation client that brings the radio up),
// the security client that answers the server's questions, this process attached to A's radio as
// a program of A that offers channels guarded by authorisation (the radio request that the device
// manager's BTM_SetSecurityLevel sends), and bridge machines on the air whose TCP side becomes an
// RFCOMM connection to A's channels. Real clock: every wait is for an event, with a generous
// deadline. Failures come back as messages, for a test or a benchmark to report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/radio/air/bd_addr.h"
#include "platform/radio/service/radio_client.h"
#include "platform/testing/child_process.h"

namespace scenarios {

inline constexpr DWORD kScenarioWaitMs = 60000;

// A TCP connection to a bridge's side on 127.0.0.1; closed at the end.
class TcpConnection {
 public:
  explicit TcpConnection(std::uint16_t port);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& text);
  // Up to `count` bytes, waiting for the first; "" when the other side closed (or nothing came).
  std::string Receive(std::size_t count);
  // Exactly `count` bytes, or fewer when the other side closed first.
  std::string ReceiveAll(std::size_t count);
  // Whether the bridge closed its side (its RFCOMM connection failed or ended).
  bool ClosedByPeer();

 private:
  int fd_;
};

// An OBEX packet's answer read from the session: its code and the whole packet; code 0 when the
// session ended first.
std::pair<int, std::string> ObexAnswer(TcpConnection& session);

// A bridge machine whose connections to 127.0.0.1:tcp[i] become RFCOMM connections to the i-th
// channel it was given.
struct Bridge {
  std::unique_ptr<platform::testing::ChildProcess> process;
  platform::hci::BdAddr address;
  std::vector<std::uint16_t> tcp;
};

// A bridge machine with the name, class and address (when given) towards the channels of `target`
// (with none, a machine that inquiries find and nothing else); its process is null (with a
// message) when it did not come up with an address and a TCP port per channel. Given `pinFile`
// (a file whose first line is the PIN), it answers pairings with that PIN.
Bridge StartBridge(const platform::hci::BdAddr& target, const std::string& name,
                   const std::vector<std::uint8_t>& channels, const std::string& classOfDevice,
                   const std::optional<platform::hci::BdAddr>& address, std::string* error,
                   const std::filesystem::path& pinFile = {});

// Machine A, on the process's machine root (set before any call).
class GuardedServer {
 public:
  // Registers the shipped server on the machine, with its own stack as the radio.
  static bool Prepare(std::string* error);

  // The GAP client activates the server and brings the radio up; this process attaches to A's
  // radio and learns its address.
  bool Start(std::string* error);
  // The security client, registered with the server.
  bool StartSecurityClient(std::string* error);
  // The clients quit, the server ends by itself and A's radio service is ended; false (with a
  // message) when a client or the server did not end in time.
  bool Stop(std::string* error);
  // Stops the clients that are left (killed when they do not quit), detaches and ends A's radio
  // service: the end of a run, whatever state it is in.
  void Abandon();

  // A channel of A whose security level asks for the user's authorisation under the identifier;
  // 0 when it could not be set up.
  std::uint8_t OfferGuarded(std::uint8_t securityId, const std::string& name);
  // A listening port of A's on the channel (a server port listens again once its connection has
  // ended); 0 when refused.
  std::uint32_t Listen(std::uint8_t channel);
  // Waits for the port's connection: empty when it connected, else what came instead.
  std::string WaitConnected(std::uint32_t port, DWORD waitMs = kScenarioWaitMs);
  // Waits until the port's connection has ended: empty when it did, else what came instead.
  std::string WaitEnded(std::uint32_t port);

  // The security client's next authorisation question (the text after the event's name);
  // nothing when none came in time.
  std::optional<std::string> NextQuestion(DWORD waitMs = kScenarioWaitMs);
  // The security client's answer for the device: authorised with the trusted mask, or refused;
  // false when the call did not succeed.
  bool Answer(const platform::hci::BdAddr& device, bool authorised, std::uint32_t maskLow = 0);

  std::unique_ptr<platform::testing::ChildProcess> gap;
  std::unique_ptr<platform::testing::ChildProcess> security;
  std::unique_ptr<platform::radio::service::RadioClient> radio;
  platform::hci::BdAddr address;

 private:
  void EndRadio();
};

}  // namespace scenarios
