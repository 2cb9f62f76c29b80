// The machine's SDP server: listens on PSM 1 and answers every client channel from the machine's
// records, each channel with its own continuation state. Runs on the stack's loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/radio/l2cap_channel.h"
#include "platform/radio/sdp/sdp_database.h"

namespace platform::radio::sdp {

class SdpServer {
 public:
  SdpServer(L2capProtocols& l2cap, const SdpDatabase& database);
  ~SdpServer();
  SdpServer(const SdpServer&) = delete;
  SdpServer& operator=(const SdpServer&) = delete;

  // Starts listening with that local MTU; false when PSM 1 is taken (or already listening).
  bool Start(std::uint16_t localMtu = kL2capDefaultMtu);
  // Stops listening and closes every client's channel.
  void Stop();
  std::size_t Sessions() const { return sessions_.size(); }

 private:
  struct Session;
  void Accept(std::shared_ptr<L2capChannel> channel);

  L2capProtocols& l2cap_;
  const SdpDatabase& database_;
  bool listening_ = false;
  std::map<const L2capChannel*, std::shared_ptr<Session>> sessions_;
  // Lets callbacks that outlive the server see that it is gone.
  std::shared_ptr<SdpServer*> self_ = std::make_shared<SdpServer*>(this);
};

}  // namespace platform::radio::sdp
