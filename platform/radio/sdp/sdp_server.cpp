/*
 * Listens for SDP clients and gives each channel a session whose handler turns a received request
 * into the response sent back. The sessions map owns the sessions; callbacks hold weak pointers,
 * so one arriving after a session or the server is gone does no work on it.
 */
#include "platform/radio/sdp/sdp_server.h"

#include <utility>

#include "platform/radio/sdp/sdp_request_handler.h"

namespace platform::radio::sdp {

struct SdpServer::Session {
  Session(std::shared_ptr<L2capChannel> ch, const SdpDatabase& database) : channel(std::move(ch)), handler(database) {}
  std::shared_ptr<L2capChannel> channel;
  SdpRequestHandler handler;
};

SdpServer::SdpServer(L2capProtocols& l2cap, const SdpDatabase& database) : l2cap_(l2cap), database_(database) {}

SdpServer::~SdpServer() { Stop(); }

bool SdpServer::Start(std::uint16_t localMtu) {
  if (listening_) return false;
  std::weak_ptr<SdpServer*> weak = self_;
  listening_ = l2cap_.Listen(kPsmSdp, localMtu, [weak](std::shared_ptr<L2capChannel> channel) {
    if (auto self = weak.lock()) {
      (*self)->Accept(std::move(channel));
    } else {
      channel->Disconnect();
    }
  });
  return listening_;
}

void SdpServer::Stop() {
  if (listening_) l2cap_.StopListening(kPsmSdp);
  listening_ = false;
  // Moved out first, so a change to sessions_ during a disconnect cannot upset the loop.
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& [key, session] : sessions) {
    // Nothing of the session may run any more; the channel still hears its close.
    session->channel->SetEvents({.received = {}, .drained = {}, .closed = [](std::uint8_t) {}});
    session->channel->Disconnect();
  }
}

void SdpServer::Accept(std::shared_ptr<L2capChannel> channel) {
  auto session = std::make_shared<Session>(channel, database_);
  const L2capChannel* key = channel.get();
  sessions_[key] = session;
  std::weak_ptr<SdpServer*> weakServer = self_;
  // A strong pointer here would form a cycle, since the session owns the channel that stores the
  // callback.
  std::weak_ptr<Session> weakSession = session;
  channel->SetEvents({
      .received =
          [weakSession](ByteSpan request) {
            // Keeps the session alive until Send returns, even if a close erases it from the map
            // meanwhile.
            auto live = weakSession.lock();
            if (!live) return;
            live->channel->Send(live->handler.Handle(request, live->channel->PeerMtu()));
          },
      .drained = {},
      .closed =
          [weakServer, key](std::uint8_t) {
            // The key is only compared, not dereferenced.
            if (auto self = weakServer.lock()) (*self)->sessions_.erase(key);
          },
  });
}

}  // namespace platform::radio::sdp
