// Application-driven L2CAP for the machine's processes: PSMs allocated by service id, a
// registration per PSM whose channels' steps are queued as events for the process, and the
// process's answers (connect response, configuration, disconnection, writes with the congestion
// answer, statistics).
#include "platform/radio/host/l2cap_signals.h"
#include "platform/radio/service/radio_service.h"

namespace platform::radio::service {

namespace {

// How long a secured connect response waits for the link's authentication and encryption (a PIN
// may be asked of the user), and a read of the link's signal strength.
constexpr std::uint64_t kSecuringMs = 120000;
constexpr std::uint64_t kLinkReadMs = 30000;

// Turns each optional into a flag and a value. An absent option gives a false flag and 0, so a
// reader must test the flag: flushTimeout 0 with flushPresent false means the option was not sent.
L2capAppConfig ToApp(const L2capConfig& config) {
  L2capAppConfig app;
  app.result = config.result;
  app.flags = config.flags;
  const auto& options = config.options;
  app.mtuPresent = options.mtu.has_value();
  app.mtu = options.mtu.value_or(0);
  app.flushPresent = options.flushTimeout.has_value();
  app.flushTimeout = options.flushTimeout.value_or(0);
  // The QoS fields travel as one option, so a single flag covers all of them.
  if (options.qos) {
    app.qosPresent = true;
    app.qosFlags = options.qos->flags;
    app.serviceType = options.qos->serviceType;
    app.tokenRate = options.qos->tokenRate;
    app.tokenBucketSize = options.qos->tokenBucketSize;
    app.peakBandwidth = options.qos->peakBandwidth;
    app.latency = options.qos->latency;
    app.delayVariation = options.qos->delayVariation;
  }
  return app;
}

// The reverse of ToApp. A value whose flag is false is dropped: mtu 700 without mtuPresent sends
// no MTU option at all.
L2capConfig FromApp(const L2capAppConfig& app) {
  L2capConfig config;
  config.result = app.result;
  config.flags = app.flags;
  if (app.mtuPresent) config.options.mtu = app.mtu;
  if (app.flushPresent) config.options.flushTimeout = app.flushTimeout;
  if (app.qosPresent)
    config.options.qos = l2cap::Qos{app.qosFlags, app.serviceType, app.tokenRate, app.tokenBucketSize,
                                    app.peakBandwidth, app.latency, app.delayVariation};
  return config;
}

// Appends an event for the process and wakes its waiters. Once the registration's handle is gone
// the event is dropped.
void Queue(const std::weak_ptr<L2capAppHandle>& weak, L2capAppEvent event) {
  if (auto handle = weak.lock())
    handle->mailbox.Update([&] {
      // The end of congestion is counted apart from the queue, because a blocked write must notice
      // it even if another thread has already taken the event. The event is read here before it is
      // moved from.
      if (event.kind == L2capAppEventKind::kCongestion && event.value == 0) ++handle->uncongested;
      handle->events.push_back(std::move(event));
    });
}

// L2CAP keeps these callbacks for as long as the PSM is registered, so they hold the handle
// weakly. All of them go through Queue, which keeps the steps of all the PSM's channels in the
// order they happened.
L2capAppCallbacks Callbacks(const std::weak_ptr<L2capAppHandle>& weak) {
  using Kind = L2capAppEventKind;
  L2capAppCallbacks callbacks;
  // The event's value field depends on its kind: the PSM here, a result for the confirmations, 0
  // or 1 for the disconnect and congestion flags. The identifier has to come back in the process's
  // connect response.
  callbacks.connectInd = [weak](const BdAddr& peer, std::uint16_t cid, std::uint16_t psm, std::uint8_t identifier) {
    Queue(weak, L2capAppEvent{.kind = Kind::kConnectInd, .cid = cid, .value = psm, .peer = peer, .identifier = identifier});
  };
  callbacks.connectCfm = [weak](std::uint16_t cid, std::uint16_t result) {
    Queue(weak, L2capAppEvent{.kind = Kind::kConnectCfm, .cid = cid, .value = result});
  };
  callbacks.configInd = [weak](std::uint16_t cid, const L2capConfig& request) {
    Queue(weak, L2capAppEvent{.kind = Kind::kConfigInd, .cid = cid, .config = ToApp(request)});
  };
  callbacks.configCfm = [weak](std::uint16_t cid, const L2capConfig& response) {
    Queue(weak, L2capAppEvent{.kind = Kind::kConfigCfm, .cid = cid, .config = ToApp(response)});
  };
  callbacks.disconnectInd = [weak](std::uint16_t cid, bool ackNeeded) {
    // A value of 1 tells the process that the disconnection waits for its kL2capAppDisconnectRsp.
    Queue(weak, L2capAppEvent{.kind = Kind::kDisconnectInd, .cid = cid, .value = ackNeeded});
  };
  callbacks.disconnectCfm = [weak](std::uint16_t cid, std::uint16_t result) {
    Queue(weak, L2capAppEvent{.kind = Kind::kDisconnectCfm, .cid = cid, .value = result});
  };
  callbacks.dataInd = [weak](std::uint16_t cid, ByteSpan data) {
    // The data is copied, since the span is only a view and the event may stay queued long after
    // the callback returns.
    Queue(weak, L2capAppEvent{.kind = Kind::kData, .cid = cid, .data = Bytes(data.begin(), data.end())});
  };
  callbacks.congestion = [weak](std::uint16_t cid, bool congested) {
    Queue(weak, L2capAppEvent{.kind = Kind::kCongestion, .cid = cid, .value = congested});
  };
  return callbacks;
}

// A channel call's request read whole, by a registration of the caller; else the answer's status.
bool Usable(FieldReader& in, const std::shared_ptr<L2capAppHandle>& handle, std::uint32_t& status) {
  // A malformed request is reported first: its handle id may itself be misread, so a failed lookup
  // would say little.
  if (!in.Whole()) status = ERROR_INVALID_PARAMETER;
  else if (!handle) status = ERROR_INVALID_HANDLE;
  return in.Whole() && handle;
}

// What a call on the loop came to: its value; none, with the answer's status, when the loop did
// not answer in time or the channel is not the registration's.
template <class T>
const T* Settled(const std::optional<std::optional<T>>& result, std::uint32_t& status) {
  // The outer optional is empty when the wait timed out, the inner one when the channel belongs to
  // another registration. The returned pointer points into the result, so the caller must keep the
  // result alive while using it.
  if (!result) status = ERROR_TIMEOUT;
  else if (!*result) status = ERROR_NOT_FOUND;
  return result && *result ? &**result : nullptr;
}

}  // namespace

// Must run on the loop, as it uses l2capApps_ and L2CAP directly. False means the handle is of
// neither kind and has still to be closed some other way.
bool RadioService::CloseL2capAppOnLoop(ServiceHandle& handle) {
  L2cap& l2cap = stack_.host().l2cap();
  if (auto* app = dynamic_cast<L2capAppHandle*>(&handle)) {
    auto it = l2capApps_.find(app->psm);
    // The entry is removed only if it is this very handle; one that was refused because the PSM
    // was taken must not end the other's registration.
    if (it != l2capApps_.end() && it->second == app) {
      l2capApps_.erase(it);
      // From here on the PSM is given up, and a peer that opens a channel to it is refused.
      l2cap.Deregister(app->psm);
    }
    return true;
  }
  if (auto* allocated = dynamic_cast<L2capPsmHandle*>(&handle)) {
    l2cap.FreePsm(allocated->psm);
    return true;
  }
  return false;
}

// Works in two stages: calls on the registration itself finish inside the switch, while calls on
// one of its channels break out and share the field reading and ownership check below. False means
// the code belongs elsewhere.
bool RadioService::L2capAppRequest(pid_t client, Request code, FieldReader& in, Answer& answer) {
  L2cap& l2cap = stack_.host().l2cap();
  switch (code) {
    case Request::kL2capAppAllocatePsm: {
      std::array<std::uint8_t, 16> id{};
      for (auto& byte : id) byte = in.U8();
      // The bytes are read without a check on each; an id shorter than 16 bytes is caught here,
      // before anything is allocated.
      if (!in.Whole()) break;
      auto handle = std::make_shared<L2capPsmHandle>();
      handle->owner = client;
      stack_.Call([&] { handle->psm = l2cap.AllocatePsm(id); });
      // When no PSM could be allocated the client gets id 0 and PSM 0 with a success status, and
      // the handle is not added.
      answer.out.U32(handle->psm ? Add(handle) : 0).U16(handle->psm);
      return true;
    }
    case Request::kL2capAppRegister: {
      const std::uint16_t psm = in.U16Le();
      // Unlike kL2capListen, 0 does not ask for a PSM here; the process must name one.
      if (!in.Whole() || psm == 0) break;
      auto handle = std::make_shared<L2capAppHandle>();
      handle->owner = client;
      handle->psm = psm;
      bool ok = false;
      // The lookup, the registration and the map entry are one turn of the loop, so two processes
      // asking for the same PSM cannot both find it free.
      stack_.Call([&] {
        if (l2capApps_.count(psm)) return;
        ok = l2cap.Register(psm, Callbacks(handle));
        // The map holds a plain pointer and does not keep the handle alive, so the entry has to be
        // removed by CloseL2capAppOnLoop before the handle is destroyed.
        if (ok) l2capApps_[psm] = handle.get();
      });
      if (!ok) {
        answer.status = ERROR_ALREADY_EXISTS;
        return true;
      }
      answer.out.U32(Add(handle));
      return true;
    }
    case Request::kL2capAppWaitEvent: {
      auto handle = Find<L2capAppHandle>(client, in.U32Le());
      const std::uint32_t timeoutMs = in.U32Le();
      if (!in.Whole()) break;
      if (!handle) {
        answer.status = ERROR_INVALID_HANDLE;
        return true;
      }
      // If no event comes in time, this default event is written instead, so the answer has the
      // same fields in either case.
      L2capAppEvent event;
      handle->mailbox.WaitUntil(Deadline(timeoutMs), [&] {
        if (handle->events.empty()) return false;
        event = std::move(handle->events.front());
        handle->events.pop_front();
        return true;
      });
      answer.out.U8(static_cast<std::uint8_t>(event.kind)).U16(event.cid).U16(event.value).Addr(event.peer);
      answer.out.U8(event.identifier);
      WriteL2capAppConfig(answer.out, event.config);
      answer.out.Run(event.data);
      return true;
    }
    // These two finish through a callback from the stack, so they have their own methods that wait
    // for it.
    case Request::kL2capAppConnectRspSecured:
      return SecuredConnectRsp(client, in, answer);
    case Request::kL2capAppStats:
      return AppChannelStats(client, in, answer);
    case Request::kL2capAppConnectRsp:
    case Request::kL2capAppConfigReq:
    case Request::kL2capAppConfigRsp:
    case Request::kL2capAppDisconnectReq:
    case Request::kL2capAppDisconnectRsp:
    case Request::kL2capAppWrite:
      break;
    default:
      return false;
  }
  // These three only get here when their request was malformed.
  if (code == Request::kL2capAppAllocatePsm || code == Request::kL2capAppRegister ||
      code == Request::kL2capAppWaitEvent) {
    answer.status = ERROR_INVALID_PARAMETER;
    return true;
  }

  // A channel's call: the registration, then the request's own fields.
  auto handle = Find<L2capAppHandle>(client, in.U32Le());
  BdAddr peer;
  std::uint8_t identifier = 0;
  // The reads must follow the order of the fields on the wire: handle, then peer and identifier
  // for a connect response, then the CID, then what the code adds.
  if (code == Request::kL2capAppConnectRsp) {
    peer = in.Addr();
    identifier = in.U8();
  }
  const std::uint16_t cid = in.U16Le();
  std::uint16_t result = 0;
  std::uint16_t status = 0;
  L2capAppConfig config;
  std::uint32_t waitMs = 0;
  Bytes data;
  if (code == Request::kL2capAppConnectRsp) {
    result = in.U16Le();
    status = in.U16Le();
  } else if (code == Request::kL2capAppConfigReq || code == Request::kL2capAppConfigRsp) {
    config = ReadL2capAppConfig(in);
  } else if (code == Request::kL2capAppWrite) {
    waitMs = in.U32Le();
    data = in.Run();
  }
  // Asked only once all fields are read, because leftover or missing bytes show up only at the
  // end.
  if (!Usable(in, handle, answer.status)) return true;
  const std::uint16_t psm = handle->psm;
  bool known = false;
  if (code == Request::kL2capAppWrite) {
    // Taken unless the channel is congested; then waits for its end, up to waitMs.
    const std::uint64_t deadline = Deadline(waitMs);
    // The count of congestion ends is taken before the channel is tested. If it is 2 and
    // congestion ends just after the test, it becomes 3 and the wait returns at once.
    for (;;) {
      std::uint64_t ends = 0;
      {
        std::lock_guard<std::mutex> guard(handle->mailbox.lock());
        ends = handle->uncongested;
      }
      L2capWrite written = L2capWrite::kFailed;
      bool congested = false;
      stack_.Call([&] {
        // A CID alone does not show whose channel it is, so its PSM must match the registration's.
        // This is repeated each round, as the channel may have gone during the wait.
        known = l2cap.AppChannelPsm(cid) == psm;
        if (!known) return;
        // Testing and writing in the same turn of the loop keeps congestion from starting between
        // them.
        congested = l2cap.Congested(cid);
        if (!congested) written = l2cap.DataWrite(cid, data);
      });
      if (!known) break;
      if (!congested) {
        // A write L2CAP refuses is a 0 with a success status: on a channel whose peer takes 800
        // bytes, 801 bytes give 0.
        answer.out.U8(written == L2capWrite::kFailed ? 0 : 1);
        return true;
      }
      if (!handle->mailbox.WaitUntil(deadline, [&] { return handle->uncongested != ends; })) {
        answer.out.U8(static_cast<std::uint8_t>(L2capWrite::kCongested));
        return true;
      }
    }
  } else {
    bool done = false;
    // The ownership check and the call share one turn of the loop, so the channel cannot change
    // hands in between.
    stack_.Call([&] {
      known = l2cap.AppChannelPsm(cid) == psm;
      if (!known) return;
      switch (code) {
        case Request::kL2capAppConnectRsp:
          done = l2cap.ConnectRsp(peer, identifier, cid, result, status);
          break;
        case Request::kL2capAppConfigReq:
          done = l2cap.ConfigReq(cid, FromApp(config));
          break;
        case Request::kL2capAppConfigRsp:
          done = l2cap.ConfigRsp(cid, FromApp(config));
          break;
        case Request::kL2capAppDisconnectReq:
          done = l2cap.DisconnectReq(cid);
          break;
        default:  // kL2capAppDisconnectRsp
          done = l2cap.DisconnectRsp(cid);
          break;
      }
    });
    // A step that L2CAP turns down is still a success status, with done as 0; only a channel that
    // is not the registration's falls through to ERROR_NOT_FOUND.
    if (known) {
      answer.out.U8(done);
      return true;
    }
  }
  answer.status = ERROR_NOT_FOUND;
  return true;
}

bool RadioService::SecuredConnectRsp(pid_t client, FieldReader& in, Answer& answer) {
  auto handle = Find<L2capAppHandle>(client, in.U32Le());
  const BdAddr peer = in.Addr();
  const std::uint8_t identifier = in.U8();
  const std::uint16_t cid = in.U16Le();
  const std::uint8_t demands = in.U8();
  if (!Usable(in, handle, answer.status)) return true;
  const std::uint16_t psm = handle->psm;
  using Outcome = std::optional<L2capSecuredAnswer>;  // none: the channel is not the registration's
  auto outcome = AwaitOnLoop<Outcome>(
      stack_.loop(),
      [this, psm, peer, identifier, cid, demands](std::function<void(Outcome)> done) {
        L2cap& l2cap = stack_.host().l2cap();
        // Checked on the loop, just before the response is given, and answered at once without
        // starting any security procedure.
        if (l2cap.AppChannelPsm(cid) != psm) return done(std::nullopt);
        // The response waits for the link to be secured, so its outcome comes through the
        // callback. Everything is captured by value, as that may happen after this call has timed
        // out.
        const bool answering = l2cap.ConnectRspSecured(peer, identifier, cid, demands, [done](bool accepted) {
          done(accepted ? L2capSecuredAnswer::kAccepted : L2capSecuredAnswer::kSecurityBlock);
        });
        // Nothing was started in this case, so the wait is ended here instead of running for the
        // full kSecuringMs.
        if (!answering) done(L2capSecuredAnswer::kNotAnswered);
      },
      kSecuringMs);
  // On a null result Settled has already set the status, and no outcome byte is written.
  if (const L2capSecuredAnswer* settled = Settled(outcome, answer.status)) answer.out.U8(static_cast<std::uint8_t>(*settled));
  return true;
}

bool RadioService::AppChannelStats(pid_t client, FieldReader& in, Answer& answer) {
  auto handle = Find<L2capAppHandle>(client, in.U32Le());
  const std::uint16_t cid = in.U16Le();
  if (!Usable(in, handle, answer.status)) return true;
  struct Read {
    L2capChannelStats stats;
    std::int8_t rssi = 0;
  };
  using Answered = std::optional<Read>;  // none: the channel is not the registration's
  const std::uint16_t psm = handle->psm;
  auto read = AwaitOnLoop<Answered>(
      stack_.loop(),
      [this, psm, cid](std::function<void(Answered)> done) {
        L2cap& l2cap = stack_.host().l2cap();
        if (l2cap.AppChannelPsm(cid) != psm) return done(std::nullopt);
        Read got;
        // Without statistics the counters keep their defaults, and the request still succeeds.
        if (auto stats = l2cap.Stats(cid)) got.stats = *stats;
        const std::uint16_t acl = l2cap.AclHandleOf(cid);
        // With no link to ask, the answer goes out at once with a signal strength of 0.
        if (!acl) return done(got);
        // The signal strength of the channel's link, as the radio reads it now.
        stack_.host().links().ReadRssi(acl, [got, done](std::uint8_t status, std::int8_t rssi) mutable {
          // A failed read leaves the strength at 0 and does not fail the request, so the counters
          // still reach the client.
          if (status == 0) got.rssi = rssi;
          done(got);
        });
      },
      kLinkReadMs);
  const Read* got = Settled(read, answer.status);
  if (!got) return true;
  // The counters keep their low 32 bits and so wrap at 4294967296. The open time is cut to whole
  // seconds: 2999 ms gives 2. The signed strength travels as its byte: -60 is sent as 196, and the
  // reader must turn it back into a signed value.
  answer.out.U32(static_cast<std::uint32_t>(got->stats.bytesSent))
      .U32(static_cast<std::uint32_t>(got->stats.bytesReceived))
      .U32(static_cast<std::uint32_t>(got->stats.openMs / 1000))
      .U8(static_cast<std::uint8_t>(got->rssi));
  return true;
}

}  // namespace platform::radio::service
