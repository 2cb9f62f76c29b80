// The application-driven calls, dynamic PSMs, echo and information requests.
#include "platform/radio/host/l2cap_chan.h"

namespace platform::radio {

using namespace l2cap;

namespace {

// Carries out the calls with which an application drives its own L2CAP channels, hands out dynamic
// PSMs, and runs echo and information exchanges. A channel begins with ConnectReq, which reserves
// a CID and then waits for the link, or with a connection indication answered through ConnectRsp
// or ConnectRspSecured; configuration, writes and disconnection then go by CID. The channel, link
// and callback tables are shared with the signalling code, which passes the peer's answers back.
// Code that runs after a wait looks the channel and link up again, since either may have gone
// meanwhile.
constexpr std::uint16_t kFirstDynamicPsm = 0x1001;

// Steps through the odd values whose upper byte is even: 0x1001 goes to 0x1003, and 0x10FF goes to
// 0x1101, which is moved on to 0x1201.
std::uint16_t NextPsm(std::uint16_t psm) {
  psm = static_cast<std::uint16_t>(psm + 2);
  if (psm & 0x0100) psm = static_cast<std::uint16_t>(psm + 0x0100);  // keep the upper byte's low bit clear
  return psm;
}

}  // namespace

std::uint16_t L2cap::AllocatePsm(const std::optional<std::array<std::uint8_t, 16>>& serviceId) {
  if (serviceId) {
    auto known = psmByServiceId_.find(*serviceId);
    if (known != psmByServiceId_.end()) return known->second;
  }
  // The end of the range shows as a 16-bit wrap: 0xFEFF steps to 0xFF01 and then to 0x0001, which
  // is below the first dynamic PSM and stops the loop. PSMs with a listener or a registered
  // application are skipped even if they were not allocated here.
  for (std::uint16_t psm = kFirstDynamicPsm; psm >= kFirstDynamicPsm; psm = NextPsm(psm)) {
    if (dynamicPsms_.count(psm) || listeners_.count(psm) || apps_.count(psm)) continue;
    dynamicPsms_.insert(psm);
    if (serviceId) psmByServiceId_[*serviceId] = psm;
    return psm;
  }
  return 0;
}

void L2cap::FreePsm(std::uint16_t psm) {
  dynamicPsms_.erase(psm);
  // The map is keyed by service id, so the PSM has to be searched for; without this, AllocatePsm
  // would go on returning the freed PSM for that id.
  for (auto it = psmByServiceId_.begin(); it != psmByServiceId_.end();) {
    if (it->second == psm)
      it = psmByServiceId_.erase(it);
    else
      ++it;
  }
}

bool L2cap::Register(std::uint16_t psm, L2capAppCallbacks callbacks) {
  // A PSM that has a managed listener cannot also be application-driven.
  if (listeners_.count(psm)) return false;
  apps_[psm] = std::move(callbacks);  // registering again replaces the callbacks
  return true;
}

void L2cap::Deregister(std::uint16_t psm) {
  // The CIDs are collected first because the second loop erases from chans_, which must not happen
  // while iterating over it. Each one is then looked up again before use.
  std::vector<std::uint16_t> cids;
  for (auto& [cid, chan] : chans_)
    if (chan->app && chan->psm == psm) cids.push_back(cid);
  for (std::uint16_t cid : cids)
    if (Chan* chan = Find(cid)) {
      // A channel that is connected is closed with the peer; one still being set up, or already
      // disconnecting, is just dropped. The callbacks go right after the loop, so a disconnection
      // answered later finds no application to tell.
      if (chan->state == Chan::State::kOpen || chan->state == Chan::State::kConfig) {
        StartDisconnect(*chan);
      } else {
        chans_.erase(cid);
      }
    }
  apps_.erase(psm);
}

std::uint16_t L2cap::ConnectReq(std::uint16_t psm, const BdAddr& peer) {
  if (!apps_.count(psm)) return 0;
  // The channel's id is known at once; the link and the gate come first.
  const std::uint16_t cid = NewCid();
  // The entry holds the CID while the link is being made; its handle stays 0 until then. Failure
  // after this point is reported through Remove, not through the return value.
  auto placeholder = std::make_unique<Chan>();
  placeholder->localCid = cid;
  placeholder->peer = peer;
  placeholder->psm = psm;
  placeholder->outgoing = true;
  placeholder->app = true;
  placeholder->state = Chan::State::kConnecting;
  chans_[cid] = std::move(placeholder);
  WithLink(peer, [this, cid](std::uint8_t status, std::uint16_t handle) {
    // The channel may have been dropped while the link was coming up, for instance by Deregister,
    // and then there is nothing left to connect.
    Chan* chan = Find(cid);
    if (!chan) return;
    LinkState* link = status == hci::status::kSuccess ? LinkFor(handle) : nullptr;
    if (!link) return Remove(cid, 0, L2capResult::kLinkFailed);
    chan->handle = handle;
    ConnectOutgoing(*chan);
  });
  return cid;
}

bool L2cap::ConnectRsp(const BdAddr& peer, std::uint8_t identifier, std::uint16_t cid, std::uint16_t result,
                       std::uint16_t status) {
  Chan* chan = Find(cid);
  // The answer must fit the very request that was indicated: same peer, same identifier, and a
  // channel still waiting for the application. A second final answer, or one given while
  // ConnectRspSecured is deciding, is turned down here.
  if (!chan || !chan->app || chan->outgoing || chan->peer != peer || chan->connectIdentifier != identifier ||
      chan->state != Chan::State::kAppAnswer)
    return false;
  LinkState* link = LinkFor(chan->handle);
  if (!link) return false;
  // The peer learns this side's CID on success or pending; a refusal carries 0.
  const std::uint16_t dcid = result == connect::kSuccess || result == connect::kPending ? cid : 0;
  SendSignal(*link, code::kConnectionResponse, identifier, ConnectionResponseData(dcid, chan->remoteCid, result, status));
  // Pending leaves the state at kAppAnswer, so the final answer can still be given with the same
  // identifier.
  if (result == connect::kPending) return true;
  if (result != connect::kSuccess) {
    chans_.erase(cid);
    return true;
  }
  Connected(*chan);
  return true;
}

bool L2cap::ConnectRspSecured(const BdAddr& peer, std::uint8_t identifier, std::uint16_t cid, std::uint8_t demands,
                              std::function<void(bool accepted)> accepted) {
  Chan* chan = Find(cid);
  if (!chan || !chan->app || chan->outgoing || chan->peer != peer || chan->connectIdentifier != identifier ||
      chan->state != Chan::State::kAppAnswer || !LinkFor(chan->handle))
    return false;
  chan->state = Chan::State::kSecurity;  // no other answer meanwhile
  const std::uint16_t handle = chan->handle;
  // Tells whether the gate decided before DemandOfLink returned. If it did, the final answer has
  // already gone out and a pending response must not follow it.
  auto decided = std::make_shared<bool>(false);
  std::weak_ptr<bool> alive = alive_;
  gate_.DemandOfLink(peer, handle, demands, [this, alive, cid, handle, identifier, decided, accepted](bool allowed) {
    *decided = true;
    if (alive.expired()) return;
    Chan* c = Find(cid);
    LinkState* link = LinkFor(handle);
    // The channel or its link went away during the wait, so no response is sent and the caller
    // just hears that it was not accepted.
    if (!c || !link || c->state != Chan::State::kSecurity) return accepted(false);
    if (!allowed) {
      SendSignal(*link, code::kConnectionResponse, identifier,
                 ConnectionResponseData(0, c->remoteCid, connect::kSecurityBlock, connect::kNoInfo));
      chans_.erase(cid);
      return accepted(false);
    }
    // ConnectRsp accepts a channel only in this state, so it is put back before the call; its
    // result is what the caller is told.
    c->state = Chan::State::kAppAnswer;
    accepted(ConnectRsp(c->peer, identifier, cid, connect::kSuccess, connect::kNoInfo));
  });
  // Authentication or encryption under way: the peer hears it is pending.
  if (!*decided)
    if (LinkState* link = LinkFor(handle))
      SendSignal(*link, code::kConnectionResponse, identifier,
                 ConnectionResponseData(cid, chan->remoteCid, connect::kPending, connect::kAuthenticationPending));
  return true;
}

bool L2cap::ConfigReq(std::uint16_t cid, const L2capConfig& record) {
  Chan* chan = Find(cid);
  // An open channel may be configured again, so kOpen is allowed beside kConfig.
  if (!chan || !chan->app || (chan->state != Chan::State::kConfig && chan->state != Chan::State::kOpen)) return false;
  if (record.options.mtu) chan->localMtu = std::max(*record.options.mtu, kL2capMinimumMtu);
  LinkState* link = LinkFor(chan->handle);
  if (!link) return false;
  SendRequest(*link, code::kConfigureRequest, ConfigureRequestData(chan->remoteCid, record.flags, record.options), cid,
              timeouts_.rtxMs);
  return true;
}

bool L2cap::ConfigRsp(std::uint16_t cid, const L2capConfig& record) {
  Chan* chan = Find(cid);
  // An identifier of 0 means there is no peer request to answer. It is cleared below, so one
  // request gets one answer from here.
  if (!chan || !chan->app || chan->peerConfigIdentifier == 0) return false;
  if (record.result == config::kSuccess) {
    // The peer's MTU is the one it asked for, unless the answer names another.
    chan->peerMtu = std::max(record.options.mtu.value_or(kL2capDefaultMtu), kL2capMinimumMtu);
  }
  AnswerPeerConfig(*chan, record.result, record.options);
  // Looked up again, so that the pointer from before the answer is not relied on.
  chan = Find(cid);
  if (chan) chan->peerConfigIdentifier = 0;
  return true;
}

bool L2cap::DisconnectReq(std::uint16_t cid) {
  Chan* chan = Find(cid);
  if (!chan || !chan->app) return false;
  StartDisconnect(*chan);
  return true;
}

bool L2cap::DisconnectRsp(std::uint16_t cid) {
  Chan* chan = Find(cid);
  // Valid only after the peer has asked to disconnect. The channel is erased even if the link has
  // gone, and no callback follows.
  if (!chan || !chan->app || chan->disconnectIdentifier == 0) return false;
  if (LinkState* link = LinkFor(chan->handle))
    SendSignal(*link, code::kDisconnectionResponse, chan->disconnectIdentifier,
               DisconnectionData(chan->localCid, chan->remoteCid));
  chans_.erase(cid);
  return true;
}

L2capWrite L2cap::DataWrite(std::uint16_t cid, ByteSpan data) {
  Chan* chan = Find(cid);
  // kCongested still means the data was taken: with 65535 bytes queued the write returns kSent,
  // with 65536 it returns kCongested. Only kFailed means it was not.
  if (!chan || !chan->app || !SendSdu(*chan, data)) return L2capWrite::kFailed;
  if (chan->queued < kCongestedAt) return L2capWrite::kSent;
  chan->congested = true;
  return L2capWrite::kCongested;
}

std::optional<L2capChannelStats> L2cap::Stats(std::uint16_t cid) const {
  const Chan* chan = Find(cid);
  if (!chan) return std::nullopt;
  L2capChannelStats stats = chan->stats;
  // An openedAt of 0 marks a channel that has not opened, which reports no open time.
  stats.openMs = chan->openedAt ? clock::NowMs() - chan->openedAt : 0;
  return stats;
}

std::uint16_t L2cap::AppChannelPsm(std::uint16_t cid) const {
  const Chan* chan = Find(cid);
  return chan && chan->app ? chan->psm : 0;
}

std::uint16_t L2cap::AclHandleOf(std::uint16_t cid) const {
  const Chan* chan = Find(cid);
  // Also 0 for an outgoing channel whose link is still being made.
  return chan ? chan->handle : 0;
}

bool L2cap::Congested(std::uint16_t cid) const {
  const Chan* chan = Find(cid);
  return chan && chan->congested;
}

void L2cap::Echo(const BdAddr& peer, Bytes data, std::function<void(std::optional<Bytes>)> done) {
  WithLink(peer, [this, data = std::move(data), done = std::move(done)](std::uint8_t status, std::uint16_t handle) {
    LinkState* link = status == hci::status::kSuccess ? LinkFor(handle) : nullptr;
    if (!link) return done(std::nullopt);
    // CID 0 because no channel is involved. The answered callback receives the response, or
    // nullopt on a time-out or a Command Reject.
    SendRequest(*link, code::kEchoRequest, data, 0, timeouts_.rtxMs, [done](std::optional<Signal> answer) {
      if (!answer) return done(std::nullopt);
      done(Bytes(answer->data.begin(), answer->data.end()));
    });
  });
}

void L2cap::Information(const BdAddr& peer, std::uint16_t infoType,
                        std::function<void(std::optional<std::pair<std::uint16_t, Bytes>>)> done) {
  WithLink(peer, [this, infoType, done = std::move(done)](std::uint8_t status, std::uint16_t handle) {
    LinkState* link = status == hci::status::kSuccess ? LinkFor(handle) : nullptr;
    if (!link) return done(std::nullopt);
    SendRequest(*link, code::kInformationRequest, InformationRequestData(infoType), 0, timeouts_.rtxMs,
                [done](std::optional<Signal> answer) {
                  // A response that cannot be read counts as none. One that reports the type as
                  // unsupported is still passed on, with its result code.
                  auto response = answer ? ReadInformationResponse(answer->data) : std::nullopt;
                  if (!response) return done(std::nullopt);
                  done(std::make_pair(response->result, Bytes(response->data.begin(), response->data.end())));
                });
  });
}

}  // namespace platform::radio
