/*
 * Turns requests into PDUs and puts the parts of each answer together again. The public calls
 * encode their parameters and pass them to Enqueue, which opens a channel if there is none.
 * SendCurrent then sends the front of queue_, and Received takes the answer and either asks on
 * with the peer's continuation state or finishes through CompleteCurrent, which starts the next
 * request. FailAll ends the whole queue when the channel or the protocol breaks. Results go out as
 * tasks posted to the loop, so no caller's code runs in the middle of these methods.
 */
#include "platform/radio/sdp/sdp_client.h"

#include <utility>

namespace platform::radio::sdp {

namespace {

// Room for the attribute bytes of one response within our MTU, whatever continuation comes.
std::uint16_t MaxAttributeBytes(std::uint16_t localMtu) {
  const std::size_t overhead = kPduHeaderSize + 2 + 1 + kMaxContinuationBytes;
  // A small MTU gets the minimum count, which also keeps the unsigned subtraction from wrapping.
  return static_cast<std::uint16_t>(localMtu > overhead + kMinAttributeByteCount ? localMtu - overhead
                                                                                 : kMinAttributeByteCount);
}

bool IsAttributeList(const DataElement& element) { return AttributesOf(element).has_value(); }

}  // namespace

SdpClient::SdpClient(air::EventLoop& loop, L2capProtocols& l2cap, const BdAddr& peer)
    : SdpClient(loop, l2cap, peer, Options{}) {}

SdpClient::SdpClient(air::EventLoop& loop, L2capProtocols& l2cap, const BdAddr& peer, Options options)
    : loop_(loop), l2cap_(l2cap), peer_(peer), options_(options) {}

// Results already posted are lost as well: self_ goes with the client, and Deliver's task checks
// it before calling.
SdpClient::~SdpClient() {
  CancelTimer();
  DropChannel();
}

// Must stand before its uses here, as its return type is deduced from the body. The generation is
// copied when the callback is wrapped, so a later DropChannel silences it without touching the
// channel.
template <class F>
auto SdpClient::Guarded(F f) {
  return [weak = std::weak_ptr<SdpClient*>(self_), generation = generation_, f](auto&&... args) {
    auto self = weak.lock();
    if (self && (*self)->generation_ == generation) f(**self, std::forward<decltype(args)>(args)...);
  };
}

void SdpClient::ServiceSearch(std::vector<Uuid> pattern, std::uint16_t maxRecords, Done done) {
  Request request;
  request.id = PduId::kServiceSearchRequest;
  request.maxRecords = maxRecords;
  request.done = std::move(done);
  AppendSearchPattern(request.fields, pattern);
  bytes::ByteWriter(request.fields).U16Be(maxRecords);
  // Refused before Enqueue, so a bad request opens no channel; its result may overtake those of
  // requests still queued.
  if (pattern.empty() || pattern.size() > kMaxPatternUuids || maxRecords == 0) {
    request.result.status = SdpStatus::kBadRequest;
    return Deliver(std::move(request));
  }
  Enqueue(std::move(request));
}

void SdpClient::ServiceAttribute(std::uint32_t handle, std::vector<AttributeRange> ids, Done done) {
  Request request;
  request.id = PduId::kServiceAttributeRequest;
  request.done = std::move(done);
  // The byte count limits each response, not the whole answer; TakeAttributePart holds the peer to
  // it.
  bytes::ByteWriter(request.fields).U32Be(handle).U16Be(MaxAttributeBytes(options_.localMtu));
  AppendAttributeIdList(request.fields, ids);
  if (ids.empty()) {
    request.result.status = SdpStatus::kBadRequest;
    return Deliver(std::move(request));
  }
  Enqueue(std::move(request));
}

void SdpClient::ServiceSearchAttribute(std::vector<Uuid> pattern, std::vector<AttributeRange> ids, Done done) {
  Request request;
  request.id = PduId::kServiceSearchAttributeRequest;
  request.done = std::move(done);
  AppendSearchPattern(request.fields, pattern);
  bytes::ByteWriter(request.fields).U16Be(MaxAttributeBytes(options_.localMtu));
  AppendAttributeIdList(request.fields, ids);
  if (pattern.empty() || pattern.size() > kMaxPatternUuids || ids.empty()) {
    request.result.status = SdpStatus::kBadRequest;
    return Deliver(std::move(request));
  }
  Enqueue(std::move(request));
}

void SdpClient::Close() {
  if (queue_.empty()) {
    DropChannel();
  } else {
    FailAll(SdpStatus::kClosed);
  }
}

// While the channel is opening the request just waits, since Opened sends the front one. On an
// open channel it is sent at once only if it is alone in the queue; otherwise CompleteCurrent gets
// to it.
void SdpClient::Enqueue(Request request) {
  queue_.push_back(std::move(request));
  if (state_ == ChannelState::kClosed) {
    state_ = ChannelState::kOpening;
    std::weak_ptr<SdpClient*> weak = self_;
    const std::uint32_t generation = generation_;
    // Not wrapped by Guarded, which would drop a late channel without disconnecting it.
    l2cap_.Open(peer_, kPsmSdp, options_.localMtu,
                [weak, generation](std::shared_ptr<L2capChannel> channel, L2capResult result) {
                  auto self = weak.lock();
                  if (self && (*self)->generation_ == generation) {
                    (*self)->Opened(std::move(channel), result);
                  } else if (channel) {
                    channel->Disconnect();  // asked for by a client or a channel that is gone
                  }
                });
  } else if (state_ == ChannelState::kOpen && queue_.size() == 1) {
    SendCurrent({});
  }
}

void SdpClient::Opened(std::shared_ptr<L2capChannel> channel, L2capResult result) {
  if (!channel) {
    ++generation_;
    state_ = ChannelState::kClosed;
    auto failed = std::move(queue_);
    queue_.clear();
    for (auto& request : failed) {
      request.result.status = SdpStatus::kConnectFailed;
      request.result.connect = result;
      Deliver(std::move(request));
    }
    return;
  }
  channel_ = std::move(channel);
  state_ = ChannelState::kOpen;
  channel_->SetEvents({
      .received = Guarded([](SdpClient& self, ByteSpan pdu) { self.Received(pdu); }),
      .drained = {},
      .closed = Guarded([](SdpClient& self, std::uint8_t) {
        // Forgotten first, so that DropChannel, reached through FailAll, does not disconnect a
        // channel that has already closed.
        self.channel_.reset();
        self.FailAll(SdpStatus::kClosed);
      }),
  });
  if (!queue_.empty()) SendCurrent({});
}

// Sends the front request, from its start when `continuation` is empty. Each PDU takes a new
// transaction id, so a late answer to an earlier part does not match; the 16-bit counter goes from
// 65535 to 0.
void SdpClient::SendCurrent(ByteSpan continuation) {
  while (!queue_.empty()) {
    Request& request = queue_.front();
    Bytes parameters = request.fields;
    AppendContinuation(parameters, continuation);
    Bytes pdu = BuildPdu(request.id, ++transaction_, parameters);
    if (pdu.size() > channel_->PeerMtu()) {
      // The request cannot reach this peer at all; the next one may.
      request.result.status = SdpStatus::kBadRequest;
      Request done = std::move(request);
      queue_.pop_front();
      Deliver(std::move(done));
      // The state belonged to the request just removed; the next one starts afresh.
      continuation = {};
      continue;
    }
    if (!channel_->Send(pdu)) return FailAll(SdpStatus::kClosed);
    // The time-out covers one PDU, so an answer in four parts may take almost four times
    // timeoutMs.
    timer_ = loop_.After(options_.timeoutMs, Guarded([](SdpClient& self) {
                           self.timer_ = 0;
                           self.FailAll(SdpStatus::kTimeout);
                         }));
    return;
  }
}

void SdpClient::Received(ByteSpan pdu) {
  if (queue_.empty() || timer_ == 0) return;  // nothing asked: a stray answer
  bytes::ByteReader in(pdu);
  const auto id = static_cast<PduId>(in.U8());
  const std::uint16_t transaction = in.U16Be();
  const std::uint16_t length = in.U16Be();
  if (!in.ok() || length != in.remaining()) return FailAll(SdpStatus::kMalformedResponse);
  if (transaction != transaction_) return;  // an answer to something no longer asked
  // Only a matching answer ends the wait; those ignored above leave the timer running.
  CancelTimer();
  Request& request = queue_.front();
  ByteSpan parameters = pdu.subspan(kPduHeaderSize);
  if (id == PduId::kErrorResponse) {
    if (parameters.size() < 2) return FailAll(SdpStatus::kMalformedResponse);
    request.result.status = SdpStatus::kErrorResponse;
    request.result.error = static_cast<SdpError>(bytes::LoadU16Be(parameters.data()));
    return CompleteCurrent();
  }
  // A response's id is its request's plus one: a search goes out as 0x02 and comes back as 0x03.
  if (static_cast<std::uint8_t>(id) != static_cast<std::uint8_t>(request.id) + 1) {
    return FailAll(SdpStatus::kMalformedResponse);
  }
  // Stands as the reason when TakeSearchPart cannot parse the part, since it then returns without
  // setting one.
  SdpStatus failure = SdpStatus::kMalformedResponse;
  auto next = request.id == PduId::kServiceSearchRequest ? TakeSearchPart(parameters, failure)
                                                         : TakeAttributePart(parameters, failure);
  if (!next) return FailAll(failure);
  if (!next->empty()) return SendCurrent(*next);
  // Parsed only now, since the peer may split an element anywhere between two parts.
  if (request.id != PduId::kServiceSearchRequest) FinishAttributes(request);
  CompleteCurrent();
}

std::optional<Bytes> SdpClient::TakeSearchPart(ByteSpan parameters, SdpStatus& failure) {
  Request& request = queue_.front();
  auto part = ParseSearchResponse(parameters);
  if (!part) return std::nullopt;
  if (!request.totalRecords) request.totalRecords = part->totalRecords;
  auto& handles = request.result.handles;
  // A part that asks to continue must bring at least one handle, and the handles may not pass the
  // total, so the exchange comes to an end. With maxRecords 10, a total of 3 followed by a total
  // of 4 is malformed, and so is a first total of 11.
  if (part->totalRecords != *request.totalRecords || part->totalRecords > request.maxRecords ||
      handles.size() + part->handles.size() > part->totalRecords ||
      (!part->continuation.empty() && part->handles.empty())) {
    failure = SdpStatus::kMalformedResponse;
    return std::nullopt;
  }
  handles.insert(handles.end(), part->handles.begin(), part->handles.end());
  return std::move(part->continuation);
}

std::optional<Bytes> SdpClient::TakeAttributePart(ByteSpan parameters, SdpStatus& failure) {
  Request& request = queue_.front();
  auto part = ParseAttributeResponse(parameters);
  if (!part || part->listBytes.size() > MaxAttributeBytes(options_.localMtu) ||
      (!part->continuation.empty() && part->listBytes.empty())) {
    failure = SdpStatus::kMalformedResponse;
    return std::nullopt;
  }
  Bytes& raw = request.result.raw;
  if (raw.size() + part->listBytes.size() > options_.maxResponseBytes) {
    failure = SdpStatus::kTooLarge;
    return std::nullopt;
  }
  raw.insert(raw.end(), part->listBytes.begin(), part->listBytes.end());
  return std::move(part->continuation);
}

// ServiceAttribute is answered with one attribute list, ServiceSearchAttribute with a sequence of
// them, which may be empty. The raw bytes stay in the result even when they do not parse.
void SdpClient::FinishAttributes(Request& request) {
  SdpResult& result = request.result;
  result.parsed = ParseWholeElement(result.raw);
  bool wellFormed = result.parsed.has_value();
  if (wellFormed && request.id == PduId::kServiceAttributeRequest) {
    wellFormed = IsAttributeList(*result.parsed);
  } else if (wellFormed) {
    wellFormed = result.parsed->type == ElementType::kSequence;
    for (const auto& list : result.parsed->members) wellFormed = wellFormed && IsAttributeList(list);
  }
  if (!wellFormed) {
    result.status = SdpStatus::kMalformedResponse;
    result.parsed.reset();
  }
}

void SdpClient::CompleteCurrent() {
  Request done = std::move(queue_.front());
  queue_.pop_front();
  Deliver(std::move(done));
  if (state_ == ChannelState::kOpen) SendCurrent({});
}

// Every queued request is gone afterwards, so a reference to the front one is dead and callers
// return at once.
void SdpClient::FailAll(SdpStatus status) {
  CancelTimer();
  auto failed = std::move(queue_);
  queue_.clear();
  DropChannel();
  for (std::size_t i = 0; i < failed.size(); ++i) {
    failed[i].result.status = i == 0 ? status : SdpStatus::kClosed;
    Deliver(std::move(failed[i]));
  }
}

// Raises the generation even without a channel, which disowns an Open still in progress.
void SdpClient::DropChannel() {
  ++generation_;
  state_ = ChannelState::kClosed;
  // The channel's callbacks stay set (they may be running now); the generation silences them.
  if (auto channel = std::move(channel_)) channel->Disconnect();
}

// Checks that the client lives but not the generation, so the results FailAll hands out arrive
// although their channel is gone.
void SdpClient::Deliver(Request request) {
  loop_.Post([weak = std::weak_ptr<SdpClient*>(self_), done = std::move(request.done),
              result = std::move(request.result)]() mutable {
    if (weak.lock() && done) done(std::move(result));
  });
}

// A zero timer_ means that no answer is awaited, which Received relies on.
void SdpClient::CancelTimer() {
  loop_.Cancel(timer_);
  timer_ = 0;
}

}  // namespace platform::radio::sdp
