// An SDP client for one peer: the three requests, each followed through every continuation to its
// whole answer. Requests run one at a time, in the order asked, over one channel to the peer's
// PSM 1 that opens with the first request and stays open until Close() or destruction. Lives on
// the stack's loop thread: call it there; results come there, never from inside the call that
// asked.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/radio/air/event_loop.h"
#include "platform/radio/l2cap_channel.h"
#include "platform/radio/sdp/sdp_pdu.h"

namespace platform::radio::sdp {

enum class SdpStatus : std::uint8_t {
  kSuccess,
  kErrorResponse,     // the peer answered with an error (SdpResult::error)
  kConnectFailed,     // the channel could not be opened (SdpResult::connect)
  kTimeout,           // no answer within the time-out; the channel was closed
  kClosed,            // the channel went away (or Close()) before the answer was whole
  kMalformedResponse, // the peer's answer broke the protocol; the channel was closed
  kTooLarge,          // the answer grew past Options::maxResponseBytes; the channel was closed
  kBadRequest,        // the request itself was invalid (an empty or too long pattern, ...)
};

struct SdpResult {
  SdpStatus status = SdpStatus::kSuccess;
  SdpError error{};                             // with kErrorResponse
  L2capResult connect = L2capResult::kSuccess;  // with kConnectFailed
  // ServiceSearch: the record handles.
  std::vector<std::uint32_t> handles;
  // ServiceAttribute: the record's attribute list; ServiceSearchAttribute: the sequence of the
  // records' attribute lists. The whole answer as sent, and parsed.
  Bytes raw;
  std::optional<DataElement> parsed;
};

class SdpClient {
 public:
  using Done = std::function<void(SdpResult result)>;
  struct Options {
    std::uint16_t localMtu = kL2capDefaultMtu;
    // For each request PDU.
    std::uint32_t timeoutMs = 30'000;
    // The most an answer may grow to over its continuations.
    std::size_t maxResponseBytes = 1 << 20;
  };

  SdpClient(air::EventLoop& loop, L2capProtocols& l2cap, const BdAddr& peer);
  SdpClient(air::EventLoop& loop, L2capProtocols& l2cap, const BdAddr& peer, Options options);
  // Closes the channel; requests not answered yet are dropped without their callbacks.
  ~SdpClient();
  SdpClient(const SdpClient&) = delete;
  SdpClient& operator=(const SdpClient&) = delete;

  void ServiceSearch(std::vector<Uuid> pattern, std::uint16_t maxRecords, Done done);
  void ServiceAttribute(std::uint32_t handle, std::vector<AttributeRange> ids, Done done);
  void ServiceSearchAttribute(std::vector<Uuid> pattern, std::vector<AttributeRange> ids, Done done);
  // Closes the channel; requests not answered yet end with kClosed.
  void Close();

 private:
  struct Request {
    PduId id = PduId::kServiceSearchRequest;
    Bytes fields;  // everything before the continuation state
    std::uint16_t maxRecords = 0;
    Done done;
    SdpResult result;
    std::optional<std::uint16_t> totalRecords;
  };
  enum class ChannelState { kClosed, kOpening, kOpen };

  void Enqueue(Request request);
  void Opened(std::shared_ptr<L2capChannel> channel, L2capResult result);
  void SendCurrent(ByteSpan continuation);
  void Received(ByteSpan pdu);
  // Takes one response's parameters into the current request; the continuation state to ask with
  // next, or nullopt with the failure.
  std::optional<Bytes> TakeSearchPart(ByteSpan parameters, SdpStatus& failure);
  std::optional<Bytes> TakeAttributePart(ByteSpan parameters, SdpStatus& failure);
  void FinishAttributes(Request& request);
  void CompleteCurrent();
  // Ends the current request with `status`, the others with kClosed, and closes the channel.
  void FailAll(SdpStatus status);
  void DropChannel();
  void Deliver(Request request);
  void CancelTimer();
  // Wraps a channel callback so that it runs only while this client lives and still uses the
  // channel it was made for.
  template <class F>
  auto Guarded(F f);

  air::EventLoop& loop_;
  L2capProtocols& l2cap_;
  BdAddr peer_;
  Options options_;
  std::deque<Request> queue_;  // the front one is on the air once the channel is open
  ChannelState state_ = ChannelState::kClosed;
  std::shared_ptr<L2capChannel> channel_;
  std::uint16_t transaction_ = 0;
  std::uint32_t generation_ = 0;  // counts channels, so that callbacks of an old one are ignored
  air::EventLoop::TimerId timer_ = 0;
  std::shared_ptr<SdpClient*> self_ = std::make_shared<SdpClient*>(this);
};

}  // namespace platform::radio::sdp
