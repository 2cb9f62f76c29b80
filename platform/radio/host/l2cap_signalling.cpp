// The signalling channel: what the peer asks and answers.
#include "platform/base/bytes.h"
#include "platform/radio/host/l2cap_chan.h"

namespace platform::radio {

using namespace l2cap;

namespace {

// Handles the L2CAP signalling channel of a link: splits incoming payloads into commands, routes
// them by code, and sends requests and responses. A request sent from here is kept in the link's
// table under its identifier with a timer, and ends by a matching response, a Command Reject or
// the time-out. The outcome moves the channel on from connecting through configuration to open or
// gone. On application-driven channels most steps are passed to the callbacks registered for the
// PSM, while managed channels are answered here. Channels and links are found by CID and handle,
// because a handler or callback can remove them.
bool IsResponse(std::uint8_t c) {
  return c == code::kCommandReject || c == code::kConnectionResponse || c == code::kConfigureResponse ||
         c == code::kDisconnectionResponse || c == code::kEchoResponse || c == code::kInformationResponse;
}

// L2CAP numbers a response one above its request: Connection Request 0x02 is answered by 0x03.
std::uint8_t ResponseCode(std::uint8_t request) { return static_cast<std::uint8_t>(request + 1); }

// Two CIDs in little-endian order, as the extra data of an invalid-CID reject: 0x0041 and 0 become
// 41 00 00 00.
Bytes Cids(std::uint16_t a, std::uint16_t b) {
  Bytes out;
  bytes::ByteWriter(out).U16Le(a).U16Le(b);
  return out;
}

// Refusals other than these two, including codes not known here, are reported as a lack of
// resources.
L2capResult FailureOf(std::uint16_t result) {
  switch (result) {
    case connect::kPsmNotSupported:
      return L2capResult::kPsmNotSupported;
    case connect::kSecurityBlock:
      return L2capResult::kSecurityBlock;
    default:
      return L2capResult::kNoResources;
  }
}

}  // namespace

void L2cap::SendSignal(LinkState& link, std::uint8_t c, std::uint8_t identifier, ByteSpan data) {
  hci_.SendAcl(link.handle, BasicFrame(kSignallingCid, SignalBytes(c, identifier, data)));
}

std::uint8_t L2cap::SendRequest(LinkState& link, std::uint8_t c, ByteSpan data, std::uint16_t cid,
                                std::uint64_t timeoutMs, std::function<void(std::optional<Signal>)> answered) {
  // The search starts at the next identifier and passes over those in use, skipping 0, which is
  // not valid. With 254 and 255 both waiting, a start at 254 ends at 1, and the next request
  // starts from 2.
  std::uint8_t identifier = link.nextIdentifier;
  // Identifiers 1 to 255, never one still waiting for its answer.
  for (int tries = 0; tries < 255 && link.requests.count(identifier); ++tries)
    identifier = static_cast<std::uint8_t>(identifier == 255 ? 1 : identifier + 1);
  link.nextIdentifier = static_cast<std::uint8_t>(identifier == 255 ? 1 : identifier + 1);
  const std::uint16_t handle = link.handle;
  Request request;
  request.code = c;
  request.cid = cid;
  request.answered = std::move(answered);
  // The timer keeps the handle and identifier instead of a reference, since the link's state may
  // be gone when it fires.
  request.timer = hci_.loop().After(timeoutMs, [this, handle, identifier] { OnRequestTimeout(handle, identifier); });
  // With all 255 identifiers waiting, the search comes back to where it began and that entry is
  // replaced. Its timer must be cancelled, or it would later time out the new request of the same
  // identifier.
  if (auto old = link.requests.find(identifier); old != link.requests.end()) hci_.loop().Cancel(old->second.timer);
  // Recorded before the signal is sent, so the answer has an entry to match.
  link.requests[identifier] = std::move(request);
  SendSignal(link, c, identifier, data);
  return identifier;
}

// Takes the request out of the table and stops its timer, so a repeated response finds nothing.
std::optional<L2cap::Request> L2cap::TakeRequest(LinkState& link, std::uint8_t identifier, std::uint8_t c) {
  auto found = link.requests.find(identifier);
  // A response answers the request of its identifier when it is that request's response (or a
  // Command Reject, which answers any request).
  if (found == link.requests.end()) return std::nullopt;
  // A mismatch leaves the request and its timer in place: a Configure Response with the identifier
  // of a waiting Connection Request does not end it.
  if (c != code::kCommandReject && ResponseCode(found->second.code) != c) return std::nullopt;
  Request request = std::move(found->second);
  link.requests.erase(found);
  hci_.loop().Cancel(request.timer);
  return request;
}

void L2cap::OnRequestTimeout(std::uint16_t handle, std::uint8_t identifier) {
  LinkState* link = LinkFor(handle);
  if (!link) return;
  auto found = link->requests.find(identifier);
  if (found == link->requests.end()) return;
  // Taken out of the table before anyone is told, so a callback that sends a new request does not
  // meet the old entry.
  Request request = std::move(found->second);
  link->requests.erase(found);
  if (request.answered) return request.answered(std::nullopt);
  Chan* chan = Find(request.cid);
  if (!chan) return;
  switch (request.code) {
    case code::kConnectionRequest:
      return Remove(request.cid, 0, L2capResult::kTimeout);
    case code::kConfigureRequest:
      // The application hears of a time-out as a rejected configuration, and the channel stays for
      // it to decide about. A managed channel is disconnected instead.
      if (chan->app) {
        auto it = apps_.find(chan->psm);
        L2capConfig timedOut;
        timedOut.result = config::kRejected;
        if (it != apps_.end() && it->second.configCfm) it->second.configCfm(request.cid, timedOut);
        return;
      }
      return StartDisconnect(*chan);
    case code::kDisconnectionRequest:
      if (chan->app) {
        auto it = apps_.find(chan->psm);
        const std::uint16_t cid = request.cid;
        // Erased before the callback, so the CID is already unknown when the application hears of
        // it. The result 1 sets a time-out apart from the 0 given when the peer did answer.
        chans_.erase(cid);
        if (it != apps_.end() && it->second.disconnectCfm) it->second.disconnectCfm(cid, 1);
        return;
      }
      return Remove(request.cid, 0, L2capResult::kTimeout);
    default:
      return;
  }
}

void L2cap::Reject(LinkState& link, std::uint8_t identifier, std::uint16_t reason, ByteSpan extra) {
  SendSignal(link, code::kCommandReject, identifier, CommandRejectData(reason, extra));
}

void L2cap::OnSignalling(LinkState& link, ByteSpan payload) {
  // An oversized payload is refused whole, without handling any command in it. The identifier is
  // the second byte, after the code; without a valid one there is nothing to answer. The reject
  // carries the size this side accepts.
  if (payload.size() > kSignallingMtu) {
    const std::uint8_t identifier = payload.size() >= 2 ? payload[1] : 0;
    Bytes mtu;
    bytes::ByteWriter(mtu).U16Le(kSignallingMtu);
    if (identifier) Reject(link, identifier, reject::kSignallingMtuExceeded, mtu);
    return;
  }
  // One payload can hold several commands, and handling one may end the link's state, so the
  // handle is copied and the link looked up for each command.
  const std::uint16_t handle = link.handle;
  const bool whole = ParseSignals(payload, [this, handle](const Signal& signal) {
    // A handler may end the link's state (a peer that disconnects as it goes).
    if (LinkState* l = LinkFor(handle)) OnSignal(*l, signal);
  });
  if (!whole) {
    // A command cut short: what came before was handled; the rest is not understood.
    if (LinkState* l = LinkFor(handle); l && payload.size() >= 2 && payload[1] != 0)
      Reject(*l, payload[1], reject::kNotUnderstood);
  }
}

void L2cap::OnSignal(LinkState& link, const Signal& signal) {
  if (signal.identifier == 0) return;  // never valid
  // Responses are kept apart from requests, so one that matches no waiting request is dropped
  // quietly, while an unknown code is answered with a Command Reject.
  if (IsResponse(signal.code)) {
    switch (signal.code) {
      case code::kConnectionResponse:
        return OnConnectionResponse(link, signal);
      case code::kConfigureResponse:
        return OnConfigureResponse(link, signal);
      case code::kDisconnectionResponse:
        return OnDisconnectionResponse(link, signal);
      case code::kCommandReject:
        return OnCommandReject(link, signal);
      // Echo and information responses belong to no channel; the callback stored with the request
      // gets the answer.
      default: {
        auto request = TakeRequest(link, signal.identifier, signal.code);
        if (request && request->answered) request->answered(signal);
        return;
      }
    }
  }
  switch (signal.code) {
    case code::kConnectionRequest:
      return OnConnectionRequest(link, signal);
    case code::kConfigureRequest:
      return OnConfigureRequest(link, signal);
    case code::kDisconnectionRequest:
      return OnDisconnectionRequest(link, signal);
    case code::kEchoRequest:
      return SendSignal(link, code::kEchoResponse, signal.identifier, signal.data);
    case code::kInformationRequest:
      return OnInformationRequest(link, signal);
    default:
      return Reject(link, signal.identifier, reject::kNotUnderstood);
  }
}

void L2cap::OnConnectionRequest(LinkState& link, const Signal& signal) {
  auto request = ReadConnectionRequest(signal.data);
  if (!request) return Reject(link, signal.identifier, reject::kNotUnderstood);
  // This helper refers to the function's arguments, so it is used only before the function
  // returns. The gate's callback may run later and works from the copied CID and handle.
  auto answer = [this, &link, &signal, &request](std::uint16_t dcid, std::uint16_t result, std::uint16_t st) {
    SendSignal(link, code::kConnectionResponse, signal.identifier,
               ConnectionResponseData(dcid, request->sourceCid, result, st));
  };
  const bool app = apps_.count(request->psm) != 0;
  auto listener = listeners_.find(request->psm);
  if (!app && listener == listeners_.end()) return answer(0, connect::kPsmNotSupported, connect::kNoInfo);
  // The peer's own CID must lie in the dynamic range; lower ones are reserved for fixed uses such
  // as signalling.
  if (request->sourceCid < kFirstDynamicCid) return answer(0, connect::kNoResources, connect::kNoInfo);
  // The peer's CID may be used once per link, by incoming and outgoing channels alike. The same
  // number on another link is a different channel and does not count.
  for (const auto& [cid, chan] : chans_)
    if (chan->handle == link.handle && chan->remoteCid == request->sourceCid)
      return answer(0, connect::kNoResources, connect::kNoInfo);
  Chan& chan = NewChan(link, request->psm, false, app, app ? kL2capDefaultMtu : listener->second.mtu);
  chan.remoteCid = request->sourceCid;
  chan.connectIdentifier = signal.identifier;
  if (!app) chan.accepted = listener->second.accepted;
  const std::uint16_t cid = chan.localCid;
  const std::uint16_t handle = link.handle;
  // Set by the callback, so the code after Check can tell a decision made at once from one still
  // awaited.
  auto decided = std::make_shared<bool>(false);
  std::weak_ptr<bool> alive = alive_;
  gate_.Check(link.peer, link.handle, SecuredBy::kPsm, request->psm, true, [this, alive, cid, handle, decided](bool allowed) {
    *decided = true;
    if (alive.expired()) return;
    Chan* c = Find(cid);
    LinkState* l = LinkFor(handle);
    if (!c || !l) return;
    // The application or listener has not heard of the channel yet, so a refusal is told to the
    // peer alone.
    if (!allowed) {
      SendSignal(*l, code::kConnectionResponse, c->connectIdentifier,
                 ConnectionResponseData(0, c->remoteCid, connect::kSecurityBlock, connect::kNoInfo));
      chans_.erase(cid);
      return;
    }
    if (c->app) {
      // Set before the indication because the application may call ConnectRsp from inside
      // connectInd, and that call requires this state. The channel is not touched after the
      // callback, as such an answer may have erased it.
      c->state = Chan::State::kAppAnswer;
      auto it = apps_.find(c->psm);
      if (it == apps_.end() || !it->second.connectInd) {
        SendSignal(*l, code::kConnectionResponse, c->connectIdentifier,
                   ConnectionResponseData(0, c->remoteCid, connect::kNoResources, connect::kNoInfo));
        chans_.erase(cid);
        return;
      }
      it->second.connectInd(c->peer, cid, c->psm, c->connectIdentifier);
      return;
    }
    // The response goes out before Connected moves the channel on, so the peer knows the CID
    // before anything further is sent about it.
    SendSignal(*l, code::kConnectionResponse, c->connectIdentifier,
               ConnectionResponseData(cid, c->remoteCid, connect::kSuccess, connect::kNoInfo));
    Connected(*c);
  });
  // A gate that takes its time (a PIN, the user's authorisation): the peer hears it is pending.
  if (!*decided) answer(cid, connect::kPending, connect::kAuthorisationPending);
}

void L2cap::OnConnectionResponse(LinkState& link, const Signal& signal) {
  auto response = ReadConnectionResponse(signal.data);
  if (!response) return;
  // The request is looked at without being taken, because a pending answer must leave it in the
  // table for the final one.
  auto found = link.requests.find(signal.identifier);
  if (found == link.requests.end() || found->second.code != code::kConnectionRequest) return;
  Chan* chan = Find(found->second.cid);
  if (!chan || chan->localCid != response->sourceCid || chan->state != Chan::State::kConnecting) return;
  // Each pending answer starts the longer time afresh: with the default time-outs, 30 seconds are
  // replaced by 120 seconds from now.
  if (response->result == connect::kPending) {
    // Still a request of ours: wait the longer time.
    hci_.loop().Cancel(found->second.timer);
    const std::uint16_t handle = link.handle;
    const std::uint8_t identifier = signal.identifier;
    found->second.timer =
        hci_.loop().After(timeouts_.ertxMs, [this, handle, identifier] { OnRequestTimeout(handle, identifier); });
    return;
  }
  TakeRequest(link, signal.identifier, signal.code);
  // Success with a CID below the dynamic range is no usable channel, so it is reported as a lack
  // of resources.
  if (response->result != connect::kSuccess || response->destinationCid < kFirstDynamicCid)
    return Remove(chan->localCid, 0,
                  response->result == connect::kSuccess ? L2capResult::kNoResources : FailureOf(response->result));
  chan->remoteCid = response->destinationCid;
  Connected(*chan);
}

void L2cap::OnConfigureRequest(LinkState& link, const Signal& signal) {
  auto request = ReadConfigureRequest(signal.data);
  if (!request) return Reject(link, signal.identifier, reject::kNotUnderstood);
  Chan* chan = Find(request->destinationCid);
  // The channel must be on the link the request came in on, so one peer cannot configure another's
  // channel. The second CID in the reject is 0, as the request names just one.
  if (!chan || chan->handle != link.handle ||
      (chan->state != Chan::State::kConfig && chan->state != Chan::State::kOpen))
    return Reject(link, signal.identifier, reject::kInvalidCid, Cids(request->destinationCid, 0));
  // Options are gathered as raw bytes and parsed once the last part is in, since a part need not
  // be complete in itself.
  chan->peerConfigPart.insert(chan->peerConfigPart.end(), request->options.begin(), request->options.end());
  if (chan->peerConfigPart.size() > kSignallingMtu * 4) chan->peerConfigPart.clear();  // a peer that never ends
  if (request->flags & config::kContinuation) {
    // The rest follows in further requests; this part is acknowledged empty.
    SendSignal(link, code::kConfigureResponse, signal.identifier,
               ConfigureResponseData(chan->remoteCid, config::kContinuation, config::kSuccess, {}));
    return;
  }
  // Emptied before anything is answered, so the peer's next configuration starts from nothing.
  Bytes whole = std::move(chan->peerConfigPart);
  chan->peerConfigPart.clear();
  // Stored before answering: AnswerPeerConfig is not given the identifier, and ConfigRsp refuses
  // to answer while it is 0.
  chan->peerConfigIdentifier = signal.identifier;
  auto options = ParseOptions(whole);
  if (!options) return AnswerPeerConfig(*chan, config::kRejected, {});
  // Options not understood are sent back by type with a length of 0, so a type 0x20 returns as 20
  // 00. The application is not asked about such a request.
  if (!options->unknown.empty()) {
    Bytes unknown;
    for (std::uint8_t type : options->unknown) unknown.insert(unknown.end(), {type, 0});
    SendSignal(link, code::kConfigureResponse, signal.identifier,
               ConfigureResponseRaw(chan->remoteCid, 0, config::kUnknownOptions, unknown));
    return;
  }
  // An application with a configInd callback decides and answers through ConfigRsp. Without one,
  // the checks below answer for it as for a managed channel.
  if (chan->app) {
    auto it = apps_.find(chan->psm);
    L2capConfig record;
    record.options = *options;
    record.flags = request->flags;
    if (it != apps_.end() && it->second.configInd) return it->second.configInd(chan->localCid, record);
  }
  // The counter-proposal names just the values refused: a request for mode 3 with an acceptable
  // MTU is answered with mode 0 and no MTU.
  ConfigOptions counter;
  if (options->mode && *options->mode != 0) counter.mode = 0;  // basic mode only
  if (options->mtu && *options->mtu < kL2capMinimumMtu) counter.mtu = kL2capMinimumMtu;
  if (counter.mode || counter.mtu) return AnswerPeerConfig(*chan, config::kUnacceptable, counter);
  // A request without an MTU option means the default MTU.
  chan->peerMtu = options->mtu.value_or(kL2capDefaultMtu);
  AnswerPeerConfig(*chan, config::kSuccess, {});
}

void L2cap::OnConfigureResponse(LinkState& link, const Signal& signal) {
  auto response = ReadConfigureResponse(signal.data);
  if (!response) return;
  auto request = TakeRequest(link, signal.identifier, signal.code);
  if (!request) return;
  Chan* chan = Find(request->cid);
  // The CID in the response must be this channel's own, besides the identifier having matched.
  if (!chan || chan->localCid != response->sourceCid) return;
  auto options = ParseOptions(response->options);
  if (chan->app) {
    L2capConfig record;
    record.result = response->result;
    record.flags = response->flags;
    if (options) record.options = *options;
    // Only a final success completes this side's half. CheckOpen runs before configCfm, while a
    // refusal is just passed on for the application to act upon.
    if (response->result == config::kSuccess && !(response->flags & config::kContinuation)) {
      chan->ourConfigDone = true;
      CheckOpen(*chan);
    }
    auto it = apps_.find(chan->psm);
    if (it != apps_.end() && it->second.configCfm) it->second.configCfm(chan->localCid, record);
    return;
  }
  if (response->flags & config::kContinuation) return;
  if (response->result == config::kSuccess) {
    chan->ourConfigDone = true;
    return CheckOpen(*chan);
  }
  // Unacceptable values: take the peer's proposal once it is one this side can live with.
  if (response->result == config::kUnacceptable && options && chan->configAttempts < 3 && !options->qos &&
      (!options->mode || *options->mode == 0)) {
    ConfigOptions retry;
    if (options->mtu) retry.mtu = std::max(*options->mtu, kL2capMinimumMtu);
    if (retry.mtu && *retry.mtu <= chan->localMtu) {
      chan->localMtu = *retry.mtu;
      return SendConfigRequest(*chan, retry);
    }
  }
  StartDisconnect(*chan);
}

void L2cap::OnDisconnectionRequest(LinkState& link, const Signal& signal) {
  auto request = ReadDisconnectionRequest(signal.data);
  if (!request) return Reject(link, signal.identifier, reject::kNotUnderstood);
  Chan* chan = Find(request->destinationCid);
  // Both CIDs must fit the channel on this link, otherwise the channel stays as it is and the peer
  // gets the pair back as invalid.
  if (!chan || chan->handle != link.handle || chan->remoteCid != request->sourceCid)
    return Reject(link, signal.identifier, reject::kInvalidCid, Cids(request->destinationCid, request->sourceCid));
  if (chan->app) {
    // The application acknowledges with DisconnectRsp.
    chan->disconnectIdentifier = signal.identifier;
    // From here the channel no longer takes configuration. If there is no disconnectInd callback,
    // the peer is answered below on the application's behalf.
    chan->state = Chan::State::kDisconnecting;
    auto it = apps_.find(chan->psm);
    if (it != apps_.end() && it->second.disconnectInd) return it->second.disconnectInd(chan->localCid, true);
  }
  // The response carries the same CID pair as the request, so its data is returned unchanged.
  SendSignal(link, code::kDisconnectionResponse, signal.identifier, signal.data);
  Remove(chan->localCid, 0, L2capResult::kClosed);
}

void L2cap::OnDisconnectionResponse(LinkState& link, const Signal& signal) {
  // Request and response have the same layout, so one reader serves for both.
  auto response = ReadDisconnectionRequest(signal.data);
  if (!response) return;
  auto request = TakeRequest(link, signal.identifier, signal.code);
  if (!request) return;
  Chan* chan = Find(request->cid);
  if (!chan) return;
  if (chan->app) {
    const std::uint16_t cid = chan->localCid;
    auto it = apps_.find(chan->psm);
    // Erased before the callback, so the application can no longer use the CID when it hears the
    // disconnection is complete; 0 means the peer confirmed it.
    chans_.erase(cid);
    if (it != apps_.end() && it->second.disconnectCfm) it->second.disconnectCfm(cid, 0);
    return;
  }
  Remove(chan->localCid, 0, L2capResult::kClosed);
}

void L2cap::OnInformationRequest(LinkState& link, const Signal& signal) {
  auto type = ReadInformationRequest(signal.data);
  if (!type) return Reject(link, signal.identifier, reject::kNotUnderstood);
  Bytes value;
  // A type not handled below is still answered, with the not-supported result and no value, so the
  // peer need not wait for a time-out.
  std::uint16_t result = info::kSuccess;
  if (*type == info::kConnectionlessMtu)
    bytes::ByteWriter(value).U16Le(kL2capDefaultMtu);
  else if (*type == info::kExtendedFeatures)
    bytes::ByteWriter(value).U32Le(0);  // basic mode only, no fixed channels beyond signalling
  else
    result = info::kNotSupported;
  SendSignal(link, code::kInformationResponse, signal.identifier, InformationResponseData(*type, result, value));
}

void L2cap::OnCommandReject(LinkState& link, const Signal& signal) {
  auto request = TakeRequest(link, signal.identifier, signal.code);
  if (!request) return;
  // The waiting caller gets nullopt, the same as for a time-out.
  if (request->answered) return request->answered(std::nullopt);
  Chan* chan = Find(request->cid);
  if (!chan) return;
  if (request->code == code::kConnectionRequest) return Remove(request->cid, 0, L2capResult::kNoResources);
  // A peer that rejects the disconnection is taken to have no such channel, so it counts as
  // closed.
  if (request->code == code::kDisconnectionRequest) return Remove(request->cid, 0, L2capResult::kClosed);
  // What remains is a rejected Configure Request: the channel cannot be agreed on, so it is taken
  // down.
  StartDisconnect(*chan);
}

}  // namespace platform::radio
