// L2CAP and SCO requests: listeners, channels opened and accepted, SDUs both ways; SCO links
// made and accepted, voice frames both ways.
#include "platform/radio/service/radio_service.h"

namespace platform::radio::service {

namespace {

// Send waits while more than this is queued on the channel.
constexpr std::size_t kQueuedAtMost = 64 * 1024;
// Bounds the whole wait of one send, not each round of it: the deadline is taken once, before the
// loop, so repeated drains do not extend it.
constexpr std::uint32_t kSendWaitMs = 30000;

}  // namespace

// Runs on the loop, since it touches the channel; both callers wrap it in stack_.Call. The handle
// has no id yet: the caller passes it to Add afterwards, outside the loop call.
std::shared_ptr<L2capChannelHandle> RadioService::NewChannel(pid_t client, std::shared_ptr<L2capChannel> channel) {
  auto handle = std::make_shared<L2capChannelHandle>();
  handle->owner = client;
  handle->channel = std::move(channel);
  // The handle owns the channel and the channel keeps these callbacks, so a strong pointer here
  // would form a cycle that keeps both alive after the client has closed the handle.
  std::weak_ptr<L2capChannelHandle> weak = handle;
  // On the loop: data that came before is delivered by SetEvents.
  handle->channel->SetEvents(L2capChannel::Events{
      .received =
          [weak](ByteSpan sdu) {
            // The span is only a view, so the SDU is copied into the queue, where it stays until a
            // receive asks for it.
            if (auto h = weak.lock()) h->mailbox.Update([&] { h->received.emplace_back(sdu.begin(), sdu.end()); });
          },
      .drained =
          [weak] {
            // A counter rather than a flag: each waiting sender compares it with the value it saw
            // itself, so no sender can use up another's wake-up.
            if (auto h = weak.lock()) h->mailbox.Update([&] { ++h->drains; });
          },
      .closed =
          [weak](std::uint8_t) {
            // SDUs already received stay queued; a receive hands them out before it reports the
            // end.
            if (auto h = weak.lock()) h->mailbox.Update([&] { h->closed = true; });
          },
  });
  return handle;
}

// False means the code is not one of this method's and the answer is untouched. A malformed
// request still returns true, with an error status. Cases that break out of the switch are either
// malformed, or one of the three calls that share the channel lookup below it.
bool RadioService::L2capRequest(pid_t client, Request code, FieldReader& in, Answer& answer) {
  L2cap& l2cap = stack_.host().l2cap();
  switch (code) {
    case Request::kL2capListen: {
      std::uint16_t psm = in.U16Le();
      const std::uint16_t mtu = in.U16Le();
      // Nothing is allocated or registered until the request has been read whole and the MTU is at
      // least the minimum.
      if (!in.Whole() || mtu < kL2capMinimumMtu) break;
      auto handle = std::make_shared<L2capListenerHandle>();
      handle->owner = client;
      std::weak_ptr<L2capListenerHandle> weak = handle;
      bool ok = false;
      stack_.Call([&] {
        // A PSM of 0 asks the service to choose one. If none can be had, psm stays 0, Listen is
        // not called and the request ends as ERROR_ALREADY_EXISTS.
        if (psm == 0) {
          psm = l2cap.AllocatePsm();
          handle->allocated = psm != 0;
        }
        handle->psm = psm;
        // The callback holds the listener weakly, so a closed listener can go away while L2CAP
        // still has the callback. A channel that arrives then is disconnected, as nobody could
        // accept it.
        ok = psm != 0 && l2cap.Listen(psm, mtu, [weak](std::shared_ptr<L2capChannel> channel) {
          auto h = weak.lock();
          if (!h) return channel->Disconnect();
          h->mailbox.Update([&] { h->accepted.push_back(std::move(channel)); });
        });
        // Only a PSM allocated by this request is given back; one named by the client was never
        // taken from the allocator here.
        if (!ok && handle->allocated) l2cap.FreePsm(psm);
      });
      if (!ok) {
        answer.status = ERROR_ALREADY_EXISTS;
        return true;
      }
      // The PSM goes back too, because a client that sent 0 has no other way to learn which one it
      // got.
      answer.out.U32(Add(handle)).U16(psm);
      return true;
    }
    case Request::kL2capAccept: {
      auto listener = Find<L2capListenerHandle>(client, in.U32Le());
      const std::uint32_t timeoutMs = in.U32Le();
      if (!in.Whole()) break;
      // Checked after the request's form, so a truncated request reads as a bad parameter and not
      // as an unknown handle.
      if (!listener) {
        answer.status = ERROR_INVALID_HANDLE;
        return true;
      }
      std::shared_ptr<L2capChannel> channel;
      // The test and the removal are one step of the predicate, so two accepts waiting on the same
      // listener cannot take the same channel.
      listener->mailbox.WaitUntil(Deadline(timeoutMs), [&] {
        if (listener->accepted.empty()) return false;
        channel = std::move(listener->accepted.front());
        listener->accepted.pop_front();
        return true;
      });
      // Stays 0 when the wait ends without a channel; that is answered as a success with id 0, not
      // as an error.
      std::uint32_t id = 0;
      if (channel) {
        std::shared_ptr<L2capChannelHandle> handle;
        stack_.Call([&] { handle = NewChannel(client, channel); });
        id = Add(handle);
      }
      answer.out.U32(id);
      return true;
    }
    case Request::kL2capOpen: {
      const BdAddr peer = in.Addr();
      const std::uint16_t psm = in.U16Le();
      const std::uint16_t mtu = in.U16Le();
      if (!in.Whole() || mtu < kL2capMinimumMtu) break;
      using Opened = std::pair<std::shared_ptr<L2capChannel>, L2capResult>;
      // Opening finishes through a callback, so this thread waits up to 120 seconds for it. The
      // peer, PSM and MTU are captured by value because the open may still be running when the
      // wait has given up and this call has returned.
      auto opened = AwaitOnLoop<Opened>(
          stack_.loop(),
          [&l2cap, peer, psm, mtu](std::function<void(Opened)> done) {
            l2cap.Open(peer, psm, mtu, [done](std::shared_ptr<L2capChannel> channel, L2capResult result) {
              done(Opened{std::move(channel), result});
            });
          },
          120000);
      if (!opened) {
        answer.status = ERROR_TIMEOUT;
        return true;
      }
      std::uint32_t id = 0;
      // A refused open is not an error status: the client gets the L2CAP result with id 0.
      // ERROR_TIMEOUT is kept for an open that did not finish in time.
      if (opened->first) {
        std::shared_ptr<L2capChannelHandle> handle;
        stack_.Call([&] { handle = NewChannel(client, opened->first); });
        id = Add(handle);
      }
      answer.out.U16(static_cast<std::uint16_t>(opened->second)).U32(id);
      return true;
    }
    case Request::kL2capSend:
    case Request::kL2capReceive:
    case Request::kL2capInfo:
      break;
    default:
      return false;
  }
  // Any other code that gets here broke out of the switch because its request was malformed.
  if (code != Request::kL2capSend && code != Request::kL2capReceive && code != Request::kL2capInfo) {
    answer.status = ERROR_INVALID_PARAMETER;
    return true;
  }

  auto handle = Find<L2capChannelHandle>(client, in.U32Le());
  // Only ok() can be asked here, since send and receive still have fields to read.
  if (!in.ok()) {
    answer.status = ERROR_INVALID_PARAMETER;
    return true;
  }
  if (!handle) {
    answer.status = ERROR_INVALID_HANDLE;
    return true;
  }
  if (code == Request::kL2capSend) {
    const Bytes sdu = in.Run();
    if (!in.Whole()) {
      answer.status = ERROR_INVALID_PARAMETER;
      return true;
    }
    // Waits for room in the channel's queue, then queues the SDU.
    const std::uint64_t deadline = Deadline(kSendWaitMs);
    // The drain count is read before the queue's size. If it is 4 and the queue drains between the
    // two steps, it becomes 5, and the wait below ends at once instead of missing that drain.
    for (;;) {
      std::size_t pending = 0;
      bool open = false;
      std::uint64_t drains = 0;
      {
        std::lock_guard<std::mutex> guard(handle->mailbox.lock());
        drains = handle->drains;
      }
      stack_.Call([&] {
        open = handle->channel != nullptr;
        if (open) pending = handle->channel->Pending();
      });
      if (!open) {
        answer.status = ERROR_PIPE_NOT_CONNECTED;
        return true;
      }
      // The SDU's own size is not counted: with 65536 bytes pending it is queued and takes the
      // queue past the limit, with 65537 it waits.
      if (pending <= kQueuedAtMost) break;
      // If the time runs out, the answer is 0 with a success status and the SDU has not been
      // queued, so the client may send it again.
      if (!handle->mailbox.WaitUntil(deadline, [&] { return handle->drains != drains || handle->closed; })) {
        answer.out.U8(0);
        return true;
      }
    }
    bool queued = false;
    // The channel is tested again because this is a separate turn of the loop, and it may have
    // gone since the queue was measured.
    stack_.Call([&] { queued = handle->channel && handle->channel->Send(sdu); });
    bool closed = false;
    {
      std::lock_guard<std::mutex> guard(handle->mailbox.lock());
      closed = handle->closed;
    }
    if (!queued) {
      answer.status = closed ? ERROR_PIPE_NOT_CONNECTED : ERROR_INVALID_PARAMETER;  // over the peer's MTU
      return true;
    }
    answer.out.U8(1);
    return true;
  }
  if (code == Request::kL2capInfo) {
    if (!in.Whole()) {
      answer.status = ERROR_INVALID_PARAMETER;
      return true;
    }
    stack_.Call([&] {
      if (auto& c = handle->channel)
        answer.out.U16(c->LocalMtu()).U16(c->PeerMtu()).U16(c->AclHandle()).Addr(c->Peer());
    });
    return true;
  }
  const std::uint32_t timeoutMs = in.U32Le();
  if (!in.Whole()) {
    answer.status = ERROR_INVALID_PARAMETER;
    return true;
  }
  Bytes sdu;
  bool got = false;
  bool closed = false;
  // The queue is looked at before the closed flag, so SDUs that came before the end are still
  // delivered, one per request.
  handle->mailbox.WaitUntil(Deadline(timeoutMs), [&] {
    if (!handle->received.empty()) {
      sdu = std::move(handle->received.front());
      handle->received.pop_front();
      got = true;
      return true;
    }
    closed = handle->closed;
    return closed;
  });
  if (!got && (closed || handle->mailbox.Closed())) {
    answer.status = ERROR_BROKEN_PIPE;
    return true;
  }
  // The first byte tells an empty SDU (1 and no bytes) from a timeout (0 and no bytes).
  answer.out.U8(got).Run(sdu);
  return true;
}

bool RadioService::ScoRequest(pid_t client, Request code, FieldReader& in, Answer& answer) {
  switch (code) {
    case Request::kScoConnect:
    case Request::kScoConnectWith: {
      const BdAddr peer = in.Addr();
      const std::uint16_t packetTypes = code == Request::kScoConnectWith ? in.U16Le() : 0;
      // Plain kScoConnect passes 0 on to AddSco, so a client that names packet types itself may
      // not name 0.
      if (!in.Whole() || (code == Request::kScoConnectWith && packetTypes == 0)) break;
      using Made = std::pair<std::uint8_t, std::uint16_t>;
      auto handle = std::make_shared<ScoHandle>();
      handle->owner = client;
      // Registered before the link comes up, so that its first frames find it.
      auto made = AwaitOnLoop<Made>(
          stack_.loop(),
          [this, peer, handle, packetTypes](std::function<void(Made)> done) {
            LinkManager& links = stack_.host().links();
            links.Connect(peer, [this, &links, handle, done, packetTypes](std::uint8_t status, std::uint16_t acl) {
              if (status != 0) return done(Made{status, 0});
              {
                // The link is marked as having an outgoing SCO request before that request is
                // made. The lock is released before AddSco, because its callback takes the same
                // non-recursive mutex.
                std::lock_guard<std::mutex> guard(lock_);
                scoOutgoing_.insert(acl);
              }
              links.AddSco(
                  acl,
                  [this, handle, done, acl](std::uint8_t added, std::uint16_t sco) {
                    std::lock_guard<std::mutex> guard(lock_);
                    scoOutgoing_.erase(acl);
                    if (added == 0) {
                      handle->sco = sco;
                      scoLinks_[sco] = handle;
                    }
                    done(Made{added, sco});
                  },
                  packetTypes);
            });
          },
          60000);
      if (!made) {
        answer.status = ERROR_TIMEOUT;
        return true;
      }
      // Only a link that came up gets an id; otherwise the client reads the failing status and id
      // 0.
      answer.out.U8(made->first).U32(made->first == 0 ? Add(handle) : 0);
      return true;
    }
    case Request::kScoAccept: {
      const std::uint32_t timeoutMs = in.U32Le();
      if (!in.Whole()) break;
      std::shared_ptr<ScoHandle> handle;
      // Arrivals are shared by all clients: a link goes to whichever accept takes it from the
      // queue first.
      scoArrivals_.WaitUntil(Deadline(timeoutMs), [&] {
        if (incomingSco_.empty()) return false;
        handle = std::move(incomingSco_.front());
        incomingSco_.pop_front();
        return true;
      });
      std::uint32_t id = 0;
      if (handle) {
        // An incoming link belongs to the process that accepts it, so the owner is set before Add
        // makes the handle reachable by id.
        handle->owner = client;
        id = Add(handle);
      }
      answer.out.U32(id);
      return true;
    }
    case Request::kScoSend:
    case Request::kScoReceive: {
      auto handle = Find<ScoHandle>(client, in.U32Le());
      if (!in.ok()) break;
      if (!handle) {
        answer.status = ERROR_INVALID_HANDLE;
        return true;
      }
      if (code == Request::kScoSend) {
        const Bytes voice = in.Run();
        if (!in.Whole()) break;
        bool sent = false;
        // Unlike an L2CAP send, this does not wait for room: the frame is taken now or the call
        // fails.
        stack_.Call([&] { sent = stack_.host().links().SendSco(handle->sco, voice); });
        if (!sent) answer.status = ERROR_PIPE_NOT_CONNECTED;
        return true;
      }
      const std::uint32_t timeoutMs = in.U32Le();
      if (!in.Whole()) break;
      Bytes voice;
      bool got = false;
      bool closed = false;
      handle->mailbox.WaitUntil(Deadline(timeoutMs), [&] {
        if (!handle->received.empty()) {
          voice = std::move(handle->received.front());
          handle->received.pop_front();
          return got = true;
        }
        return closed = handle->closed;
      });
      if (!got && (closed || handle->mailbox.Closed())) {
        answer.status = ERROR_BROKEN_PIPE;
        return true;
      }
      answer.out.U8(got).Run(voice);
      return true;
    }
    default:
      return false;
  }
  // Reached only through the breaks above, each of them for a request that was cut short or held a
  // value that is not allowed.
  answer.status = ERROR_INVALID_PARAMETER;
  return true;
}

}  // namespace platform::radio::service
