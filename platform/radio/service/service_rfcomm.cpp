// RFCOMM requests: server channels, server and client ports, their events, data and signals.
#include "platform/radio/service/radio_service.h"

namespace platform::radio::service {

namespace {

// A port's connection record (kPortConnection's answer). On the loop.
void WritePortConnection(rfcomm::Port& port, FieldWriter& out) {
  const auto stats = port.Stats();
  out.Addr(port.Peer())
      .U16(port.AclHandle())
      .U16(port.FrameSize())
      .U32(stats.status)
      .U32(stats.signalStrength)
      .U32(stats.bytesSent)
      .U32(stats.bytesReceived)
      .U32(stats.secondsConnected);
}

constexpr std::uint32_t kNoCode = 0xFFFFFFFF;
// Caps the size a client may ask for, because ReadOnLoop allocates its buffer before reading: a
// request for 1,000,000 bytes gets a buffer of 65,536.
constexpr std::size_t kMostRead = 64 * 1024;

// Reads up to `most` bytes of the port on the loop and marks every data event raised so far as
// covered when nothing is left behind. On the loop.
Bytes ReadOnLoop(PortHandle& handle, std::size_t most) {
  Bytes data(std::min(most, kMostRead));
  // A read of zero bytes returns before the counters are touched, so data raised but not yet taken
  // still counts as uncovered.
  if (data.empty()) return data;
  std::size_t got = 0;
  bool all = true;
  if (handle.port) {
    got = handle.port->Read(data);
    all = handle.port->Available() == 0;
  }
  data.resize(got);
  // The two counters tell whether data is still owed to a wait. With rxRaised at 3 and rxCovered
  // at 1, emptying the port sets both to 3; if bytes stay behind they remain apart, and the next
  // kPortWaitRead reads at once.
  if (all) {
    std::lock_guard<std::mutex> guard(handle.mailbox.lock());
    handle.rxCovered = handle.rxRaised;
  }
  return data;
}

// The read for a parked kPortWaitRead, queued on the loop by the data event that found it.
void FetchForWaiter(const std::weak_ptr<PortHandle>& weak) {
  auto handle = weak.lock();
  if (!handle) return;
  std::size_t most = 0;
  {
    // The lock is let go before ReadOnLoop, which takes the same std::mutex itself and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> guard(handle->mailbox.lock());
    most = handle->fetchWanted;
  }
  Bytes data = most ? ReadOnLoop(*handle, most) : Bytes{};
  // The flag is cleared and the bytes are stored in one update, so a woken wait can't see the read
  // as finished without its data. Appending keeps earlier bytes that no wait has taken in front.
  handle->mailbox.Update([&] {
    handle->fetching = false;
    handle->fetched.insert(handle->fetched.end(), data.begin(), data.end());
  });
}

}  // namespace

std::shared_ptr<PortHandle> RadioService::NewPort(pid_t client) {
  // The handle is made before its port because the port's callbacks need a pointer to it. Clients
  // can't reach it by id until Add is called.
  auto handle = std::make_shared<PortHandle>();
  handle->owner = client;
  return handle;
}

// Works in two stages: the first switch takes requests that don't act on one of the client's own
// ports, the second looks up the client's port handle first and then acts on it. Port calls run on
// the loop through stack_.Call, while waits block the requesting thread on the handle's mailbox.
// In the second switch a `break` means a malformed request and ends in ERROR_INVALID_PARAMETER.
bool RadioService::RfcommRequest(pid_t client, Request code, FieldReader& in, Answer& answer) {
  rfcomm::Rfcomm& rfcomm = stack_.rfcomm();
  // The callbacks of a port: what it reports is kept in the handle until the client asks.
  // `listensAgain`: a server port that listens again when its connection ends.
  auto callbacks = [this](const std::shared_ptr<PortHandle>& handle, bool listensAgain) {
    // A shared pointer here would keep the handle alive for as long as the port holds its
    // callbacks, while the handle itself holds the port.
    std::weak_ptr<PortHandle> weak = handle;
    return rfcomm::Port::Callbacks{
        .management =
            [weak, listensAgain](rfcomm::PortCode result) {
              if (auto h = weak.lock())
                h->mailbox.Update([&] {
                  // Codes are queued rather than overwritten, so two that arrive between waits are
                  // both delivered, one per wait. The state shows just the latest: after a
                  // connection ends, a port that listens again goes back to kListening and others
                  // to kClosed.
                  h->codes.push_back(result);
                  h->state = result == rfcomm::PortCode::kConnected ? PortState::kOpen
                             : listensAgain                          ? PortState::kListening
                                                                     : PortState::kClosed;
                });
            },
        .events =
            [this, weak](std::uint32_t events) {
              auto h = weak.lock();
              if (!h) return;
              // A wait that takes data is parked: its read goes first, and the wait wakes with it.
              bool fetch = false;
              {
                std::lock_guard<std::mutex> guard(h->mailbox.lock());
                // A nonzero fetchWanted means a kPortWaitRead is parked. The event is recorded
                // without waking it, since FetchForWaiter's update does that once the bytes are
                // there. While a read is already under way, further events take the ordinary path
                // below and raise rxRaised again.
                if ((events & rfcomm::kEventRxChar) && h->fetchWanted && !h->fetching) {
                  h->events |= events;
                  ++h->rxRaised;
                  h->fetching = fetch = true;
                }
              }
              if (fetch) {
                stack_.loop().Post([weak] { FetchForWaiter(weak); });
                return;
              }
              h->mailbox.Update([&] {
                h->events |= events;
                if (events & rfcomm::kEventRxChar) ++h->rxRaised;
              });
            },
    };
  };
  switch (code) {
    case Request::kForeignPortConnection:
    case Request::kForeignPortClose: {
      const auto owner = static_cast<pid_t>(in.U32Le());
      const std::uint32_t id = in.U32Le();
      const BdAddr peer = in.Addr();
      if (!in.Whole()) break;
      // Owner and id both come from the request, so the lookup doesn't use `client`. The peer must
      // match as well: an id whose port now serves another peer answers ERROR_NOT_FOUND.
      auto handle = Find<PortHandle>(owner, id);
      bool matched = false;
      stack_.Call([&] {
        if (!handle || !handle->port || handle->port->Peer() != peer) return;
        matched = true;
        if (code == Request::kForeignPortClose) {
          handle->port->Close();
          return;
        }
        WritePortConnection(*handle->port, answer.out);
      });
      if (!matched) answer.status = ERROR_NOT_FOUND;
      return true;
    }
    case Request::kAllocateChannel: {
      if (!in.Whole()) break;
      std::uint8_t channel = 0;
      stack_.Call([&] { channel = rfcomm.AllocateChannel(); });
      if (channel) {
        std::lock_guard<std::mutex> guard(lock_);
        channelsOf_[client].insert(channel);
      }
      answer.out.U8(channel);
      return true;
    }
    case Request::kFreeChannel: {
      const std::uint8_t channel = in.U8();
      if (!in.Whole()) break;
      {
        // Ownership is given up before the channel is freed. Of two simultaneous requests for one
        // channel, just one erase succeeds and reaches FreeChannel, and a channel allocated anew
        // can't still be recorded here from before.
        std::lock_guard<std::mutex> guard(lock_);
        if (!channelsOf_[client].erase(channel)) {
          answer.status = ERROR_INVALID_HANDLE;
          return true;
        }
      }
      stack_.Call([&] { rfcomm.FreeChannel(channel); });
      return true;
    }
    case Request::kPortListen:
    case Request::kPortConnect: {
      const bool server = code == Request::kPortListen;
      const BdAddr peer = server ? rfcomm::kAnyPeer : in.Addr();
      const std::uint8_t channel = in.U8();
      const std::uint16_t frameSize = in.U16Le();
      const std::uint8_t demands = in.U8();
      // The short circuit matters to parsing: a connect request carries no such byte, so none may
      // be read for it. Likewise the peer address is read for a connect alone.
      const bool oneConnection = server && in.U8() != 0;
      if (!in.Whole() || channel < 1 || channel > 30) break;
      auto handle = NewPort(client);
      // Set before the port exists, because a callback may change the state as soon as there is
      // one; setting it later could overwrite kOpen.
      handle->state = server ? PortState::kListening : PortState::kConnecting;
      stack_.Call([&] {
        handle->port = server ? rfcomm.Listen(channel, frameSize, callbacks(handle, !oneConnection))
                              : rfcomm.Connect(peer, channel, frameSize, callbacks(handle, false));
        // A client port connects from the loop, after this: its demands are in place before.
        if (handle->port) {
          handle->port->SetDemandedSecurity(demands);
          handle->port->SetOneConnection(oneConnection);
        }
      });
      if (!handle->port) {
        answer.status = ERROR_INVALID_PARAMETER;
        return true;
      }
      answer.out.U32(Add(handle));
      return true;
    }
    default:
      break;
  }
  // This test relies on the order of the Request values: kPortWait to kPortPurge must stay one
  // unbroken range of port requests, and those outside it are named one by one. The four codes
  // checked inside get here when the first switch found their fields malformed.
  if (code < Request::kPortWait || (code > Request::kPortPurge && code != Request::kPortConnection &&
                                    code != Request::kPortSetSecurity && code != Request::kPortWaitRead)) {
    if (code == Request::kAllocateChannel || code == Request::kFreeChannel || code == Request::kPortListen ||
        code == Request::kPortConnect) {
      answer.status = ERROR_INVALID_PARAMETER;
      return true;
    }
    return false;
  }

  auto handle = Find<PortHandle>(client, in.U32Le());
  if (!in.ok()) {
    answer.status = ERROR_INVALID_PARAMETER;
    return true;
  }
  if (!handle) {
    answer.status = ERROR_INVALID_HANDLE;
    return true;
  }
  switch (code) {
    case Request::kPortWait:
    case Request::kPortWaitRead: {
      const std::uint32_t mask = in.U32Le();
      const std::uint32_t timeoutMs = in.U32Le();
      // Zero marks a wait that takes no data; the predicate below then neither parks a read nor
      // looks at the counters.
      const std::size_t most = code == Request::kPortWaitRead ? std::min<std::size_t>(in.U32Le(), kMostRead) : 0;
      if (!in.Whole()) break;
      std::uint32_t events = 0;
      std::uint32_t result = kNoCode;
      PortState state{};
      Bytes data;
      bool readNow = false;  // a data event came while no read was parked for it
      bool told = false;     // the events held a data event
      // This predicate also consumes: when it returns true it has already removed the events, one
      // code and the fetched bytes from the handle, so its results must be used and not asked for
      // again.
      const auto ready = [&] {
        state = handle->state;
        if (handle->fetching) return false;  // its data is on the way
        // Data told of earlier that no read has taken since (a wait that took none, or more than
        // one read holds) is read now.
        const bool uncovered = most && handle->rxRaised != handle->rxCovered;
        if (!(handle->events & mask) && handle->codes.empty() && !uncovered) {
          // Parks the wait: a nonzero value tells the events callback to read ahead for it.
          handle->fetchWanted = most;
          return false;
        }
        handle->fetchWanted = 0;
        events = handle->events & mask;
        // Events outside the mask stay set for a later wait that asks for them.
        handle->events &= ~mask;
        if (!handle->codes.empty()) {
          result = static_cast<std::uint32_t>(handle->codes.front());
          handle->codes.pop_front();
        }
        if (most && ((events & rfcomm::kEventRxChar) || uncovered)) {
          told = (events & rfcomm::kEventRxChar) != 0;
          events |= rfcomm::kEventRxChar & mask;
          data.swap(handle->fetched);
          handle->fetched.clear();
          // Nothing was fetched ahead, so the read is left until after the wait: the port is read
          // on the loop, not on this thread.
          readNow = data.empty();
          // Data that came after the read (or more than it took) is told again by the next wait.
          if (!readNow && handle->rxRaised != handle->rxCovered) handle->events |= rfcomm::kEventRxChar;
        }
        return true;
      };
      bool got = handle->mailbox.WaitUntil(Deadline(timeoutMs), ready);
      // Each further round lasts up to one second and repeats while the read is under way. If
      // there is none, fetchWanted is cleared under the lock, so a later event doesn't start a
      // read for a wait that has gone.
      while (!got && most && !handle->mailbox.Closed()) {
        // Out of time: a read under way for this wait is waited for, so that its data is not left.
        bool reading = false;
        {
          std::lock_guard<std::mutex> guard(handle->mailbox.lock());
          reading = handle->fetching;
          if (!reading) handle->fetchWanted = 0;
        }
        if (!reading) break;
        got = handle->mailbox.WaitUntil(Deadline(1000), ready);
      }
      if (!got && handle->mailbox.Closed()) {
        answer.status = ERROR_OPERATION_ABORTED;
        return true;
      }
      if (readNow) {
        stack_.Call([&] { data = ReadOnLoop(*handle, most); });
        // If the event was inferred from the counters alone and the read finds nothing, it is
        // withdrawn; one the port really raised is still reported.
        if (data.empty() && !told) events &= ~rfcomm::kEventRxChar;  // nothing was left after all
      }
      // A wait that ran out of time also answers this way, with no events, kNoCode and the current
      // state, not with an error.
      answer.out.U32(events).U32(result).U8(static_cast<std::uint8_t>(state));
      if (code == Request::kPortWaitRead) answer.out.Run(data);
      return true;
    }
    case Request::kPortRead: {
      const std::uint32_t most = in.U32Le();
      if (!in.Whole()) break;
      Bytes data;
      stack_.Call([&] { data = ReadOnLoop(*handle, most); });
      answer.out.Run(data);
      return true;
    }
    case Request::kPortWrite: {
      const Bytes data = in.Run();
      if (!in.Whole()) break;
      bool open = false;
      std::size_t written = 0;
      stack_.Call([&] { open = handle->port && handle->port->Write(data, written); });
      if (!open) {
        answer.status = ERROR_PIPE_NOT_CONNECTED;
        return true;
      }
      // The client gets the count the port reported, not the size it sent.
      answer.out.U32(static_cast<std::uint32_t>(written));
      return true;
    }
    case Request::kPortSetSignals: {
      const std::uint8_t signals = in.U8();
      if (!in.Whole()) break;
      stack_.Call([&] {
        if (handle->port) handle->port->SetSignals(signals);
      });
      return true;
    }
    case Request::kPortStatus: {
      if (!in.Whole()) break;
      stack_.Call([&] {
        if (!handle->port) return;
        const auto stats = handle->port->Stats();
        answer.out.U8(handle->port->ModemStatusBits())
            .U8(handle->port->Signals())
            .U8(handle->port->TakeLineErrors())
            .U32(static_cast<std::uint32_t>(handle->port->Available()))
            .U32(stats.bytesSent)
            .U32(stats.bytesReceived);
      });
      return true;
    }
    case Request::kPortSetEventMask: {
      const std::uint32_t mask = in.U32Le();
      if (!in.Whole()) break;
      stack_.Call([&] {
        if (handle->port) handle->port->SetEventMask(mask);
      });
      return true;
    }
    case Request::kPortConnection: {
      if (!in.Whole()) break;
      bool open = false;
      stack_.Call([&] {
        if (!handle->port) return;
        open = true;
        WritePortConnection(*handle->port, answer.out);
      });
      if (!open) answer.status = ERROR_PIPE_NOT_CONNECTED;
      return true;
    }
    case Request::kPortSetSecurity: {
      const std::uint8_t demands = in.U8();
      if (!in.Whole()) break;
      stack_.Call([&] {
        if (handle->port) handle->port->SetDemandedSecurity(demands);
      });
      return true;
    }
    case Request::kPortPurge: {
      if (!in.Whole()) break;
      stack_.Call([&] {
        if (handle->port) handle->port->DiscardReceived();
        // Received bytes can sit in the port or in `fetched`. Both are emptied in one task on the
        // loop, where FetchForWaiter also runs, so it can't move bytes from one to the other in
        // between.
        std::lock_guard<std::mutex> guard(handle->mailbox.lock());
        handle->fetched.clear();
      });
      return true;
    }
    default:
      break;
  }
  answer.status = ERROR_INVALID_PARAMETER;
  return true;
}

}  // namespace platform::radio::service
