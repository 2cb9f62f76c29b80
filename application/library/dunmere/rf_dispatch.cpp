// What the dispatch threads do with each message: client opens, closes, and the socket events of
// the endpoints turned into channel events.
#include <cstring>

#include "application/library/apptrace/app_trace.h"
#include "application/library/dunmere/rf_endpoint.h"
#include "application/library/dunmere/service_classes.h"
#include "platform/kernel/threads.h"

namespace dunmere {
namespace {

// With 20 ms between attempts this makes 100 pauses, about two seconds on top of the waits inside
// WaitAndSend.
constexpr int kSendAttempts = 101;

// Every send still outstanding when a connection ends is reported, with status 17.
void Flush(CBTRfManager& manager, CBTRfCommBase& endpoint, RfaChannel* channel) {
  std::deque<void*> cookies;
  {
    // The queue is emptied in one step under the lock and the callbacks run without it. A second
    // flush finds nothing, so no cookie is reported twice.
    Locked guard(manager.sendQueueLock);
    cookies.swap(endpoint.pendingPackets);
  }
  for (void* cookie : cookies) DeliverEvent(channel, RFCOMM_EVT_PACKET_HANDLED, RF_NOT_LISTENING, 0, cookie);
}

// The index is resolved anew here, and a close for an entry that is already gone does nothing. No
// event is delivered from this function; for a client it comes from the close message that the
// ending receive thread posts.
void CloseChannel(CBTRfManager& manager, int index) {
  const auto endpoint = manager.EndpointAt(index);
  RfaChannel* channel = manager.ChannelAt(index);
  if (!endpoint || !channel) return;
  if (auto* client = dynamic_cast<CBTRfCommClient*>(endpoint.get())) {
    if (client->HasReceiveThread()) client->Close();
    return;
  }
  auto* server = static_cast<CBTRfCommServer*>(endpoint.get());
  // A server of this class closes only the connection of the channel's own peer. Without such a
  // connection the request is for the listener, which is torn down if its accept thread runs.
  if (ClassValue(endpoint->serviceClass) == 0x111F) {
    if (ConnSlot* slot = server->SlotByPeer(channel->peerAddress)) {
      server->CloseConnection(*slot);
    } else if (server->HasAcceptThread()) {
      server->TearDown();
    }
    return;
  }
  // For other classes every connection of the server is closed, and its accept thread is not
  // touched here.
  if (server->AnySlotInUse()) server->CloseAllConnections();
}

void Send(CBTRfManager& manager, CBTRfCommBase& endpoint, const RfMsg& msg) {
  std::unique_ptr<SendRequest> request(static_cast<SendRequest*>(msg.data));
  for (int attempt = 1;; ++attempt) {
    // Read again on each attempt, because the connection can end during the pauses. The request is
    // then dropped without a message, and its cookie is left for Flush to report.
    const SOCKET s = request->socket->load();
    if (s == INVALID_SOCKET) return;
    // Stays -1 when the endpoint's own socket is gone, so that the attempt counts as failed and is
    // retried like a failed send.
    int sent = -1;
    if (endpoint.socket.load() != INVALID_SOCKET)
      sent = WaitAndSend(s, request->waitMs, request->data.data(), static_cast<std::uint32_t>(request->data.size()),
                         &request->sent);
    if (sent > 0) {
      // The completion goes through this thread's own queue, behind what is already waiting there,
      // and carries the same socket so that PacketHandled can tell whether the connection still
      // stands.
      auto* handled = new RfMsg{WM_CALLBACK_RFCOMM_PACKET_HANDLED, msg.channel, msg.status, request->cookie,
                                msg.length, request->socket};
      const int index = manager.FindByChannel(msg.channel);
      if (index < 0 || !manager.Post(GetCurrentThreadId(), WM_RFCOMM_CALLBACK, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(handled)))
        delete handled;
      apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_SEND_DATA(Profile=%x(Ser%d),len=%d)\n",
                               ClassValue(endpoint.serviceClass), endpoint.serverFlag, msg.length);
      return;
    }
    // Gives up without posting a completion, so this send takes nothing off pendingPackets.
    if (attempt >= kSendAttempts) return;
    Sleep(20);
  }
}

// The cookie reported is the oldest in the queue, not the one in the message: with A and B
// outstanding, the first completion reports A. If the connection has ended or a flush has emptied
// the queue, no event is delivered, since Flush reports those cookies.
void PacketHandled(CBTRfManager& manager, CBTRfCommBase& endpoint, const RfMsg& msg) {
  if (!msg.socket || msg.socket->load() == INVALID_SOCKET) return;
  manager.RestartIdleTimer(msg.channel);
  void* cookie = nullptr;
  {
    Locked guard(manager.sendQueueLock);
    if (endpoint.pendingPackets.empty()) return;
    cookie = endpoint.pendingPackets.front();
    endpoint.pendingPackets.pop_front();
  }
  const auto classValue = ClassValue(endpoint.serviceClass);
  apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_PACKET_HANDLED__Begin(Profile=%x(Ser%d),len=%d)\n", classValue,
                           endpoint.serverFlag, msg.length);
  DeliverEvent(msg.channel, RFCOMM_EVT_PACKET_HANDLED, msg.status, 0, cookie);
  apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_PACKET_HANDLED__End(Profile=%x(Ser%d),len=%d)\n", classValue,
                           endpoint.serverFlag, msg.length);
}

// Takes ownership of the message, though not of its payload, which is an untyped pointer that each
// case must free by its kind. The open events come first because they are delivered even when the
// endpoint is gone; the rest need it.
void Callback(CBTRfManager& manager, int index, RfMsg* raw) {
  std::unique_ptr<RfMsg> msg(raw);
  thread_local RfConnInfo record;  // the thread's own connection record
  const auto endpoint = manager.EndpointAt(index);
  switch (msg->kind) {
    case WM_CALLBACK_RFCOMM_OPEN_IND: {
      std::unique_ptr<std::uint8_t[]> address(static_cast<std::uint8_t*>(msg->data));
      std::memcpy(record.address, address.get(), 6);
      DeliverEvent(msg->channel, RFCOMM_EVT_OPEN_IND, 0, sizeof record, &record);
      return;
    }
    case WM_CALLBACK_RFCOMM_OPEN:
      // A server's current peer replaces the address in the record. For any other endpoint the
      // record keeps what the last open indication on this thread stored.
      if (auto* server = dynamic_cast<CBTRfCommServer*>(endpoint.get())) server->CurrentPeer(record.address);
      DeliverEvent(msg->channel, RFCOMM_EVT_OPEN, 0, sizeof record, &record);
      return;
    case WM_CALLBACK_RFCOMM_CONNECTED: {
      std::unique_ptr<RfConnInfo> info(static_cast<RfConnInfo*>(msg->data));
      DeliverEvent(msg->channel, RFCOMM_EVT_OPEN, 0, sizeof(RfConnInfo), info.get());
      return;
    }
    default: break;
  }
  // Only these two of the remaining kinds own a payload. The data of a completion is the sender's
  // cookie and must not be freed.
  if (!endpoint) {
    if (msg->kind == WM_CALLBACK_RFCOMM_DATA_IND) delete[] static_cast<std::uint8_t*>(msg->data);
    if (msg->kind == WM_CALLBACK_RFCOMM_SEND_DATA) delete static_cast<SendRequest*>(msg->data);
    return;
  }
  const auto classValue = ClassValue(endpoint->serviceClass);
  // True when the class is served by a thread other than the first; it only silences some of the
  // traces.
  const bool second = manager.ThreadFor(endpoint->serviceClass) != manager.FirstThread();
  switch (msg->kind) {
    // Outstanding sends are reported before the closed event, so the owner has every cookie back
    // by the time it may free its channel. The local endpoint is still used for the trace after
    // its entry has gone.
    case WM_CALLBACK_RFCOMM_CLOSE:
      Flush(manager, *endpoint, msg->channel);
      apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_CLOSE(Profile=%x(Ser%d))\n", classValue, endpoint->serverFlag);
      // The entry goes first: from event 4 on the owner may free or reuse its channel.
      manager.DeleteInfoFromSockList(msg->channel);
      DeliverEvent(msg->channel, RFCOMM_EVT_CLOSED, 0, sizeof(RfConnInfo), nullptr);
      apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_CLOSE(Profile=%x)(Ser%d)\n", classValue, endpoint->serverFlag);
      return;
    // Unlike the close above, this one keeps the entry: the channel stays registered and can be
    // found by later messages.
    case WM_CALLBACK_RFCOMM_CLOSE_IND: {
      bool any = false;
      {
        Locked guard(manager.sendQueueLock);
        any = !endpoint->pendingPackets.empty();
      }
      if (any) {
        if (!second) apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_CLOSE_IND--Has Packet Handled--begin\n");
        Flush(manager, *endpoint, msg->channel);
        if (!second) apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_CLOSE_IND--Has Packet Handled--end\n");
      }
      if (!second) apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_CLOSE_IND--begin\n");
      // The length is that of a record, but the data pointer is null, here as in the closed event.
      DeliverEvent(msg->channel, RFCOMM_EVT_CLOSE_IND, 0, sizeof(RfConnInfo), nullptr);
      if (!second) apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_CLOSE_IND--end\n");
      return;
    }
    case WM_CALLBACK_RFCOMM_DATA_IND: {
      // The bytes are freed when this case returns, so a callback must copy what it wants to keep.
      std::unique_ptr<std::uint8_t[]> bytes(static_cast<std::uint8_t*>(msg->data));
      manager.RestartIdleTimer(msg->channel);
      apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_DATA_IND_Begin(Profile=%x(Ser%d),len=%d)\n", classValue,
                               endpoint->serverFlag, msg->length);
      DeliverEvent(msg->channel, RFCOMM_EVT_DATA_IND, 0, msg->length, bytes.get());
      apptrace::AppDebugTraceW(u"WM_CALLBACK_RFCOMM_DATA_IND_End(Profile=%x(Ser%d),len=%d)\n", classValue,
                               endpoint->serverFlag, msg->length);
      return;
    }
    case WM_CALLBACK_RFCOMM_SEND_DATA: Send(manager, *endpoint, *msg); return;
    case WM_CALLBACK_RFCOMM_PACKET_HANDLED: PacketHandled(manager, *endpoint, *msg); return;
    default: return;
  }
}

}  // namespace

// Frees a message that will not be dispatched, without delivering an event. The kinds must match
// the payloads that Callback frees: a new kind that owns data needs a case in both. A completion
// falls to the default because its cookie belongs to the sender.
void CBTRfManager::Discard(const MSG& msg) {
  if (msg.message == WM_RFCOMM_OPEN_CLIENT) {
    delete reinterpret_cast<OpenClientRequest*>(msg.lParam);
    return;
  }
  if (msg.message != WM_RFCOMM_CALLBACK) return;
  std::unique_ptr<RfMsg> rf(reinterpret_cast<RfMsg*>(msg.lParam));
  switch (rf->kind) {
    case WM_CALLBACK_RFCOMM_OPEN_IND:
    case WM_CALLBACK_RFCOMM_DATA_IND: delete[] static_cast<std::uint8_t*>(rf->data); return;
    case WM_CALLBACK_RFCOMM_CONNECTED: delete static_cast<RfConnInfo*>(rf->data); return;
    case WM_CALLBACK_RFCOMM_SEND_DATA: delete static_cast<SendRequest*>(rf->data); return;
    default: return;
  }
}

// The parameters differ by message: an open carries an owned request in lParam, a close an index
// in lParam, and a callback the index in wParam with the owned message in lParam.
void CBTRfManager::Dispatch(const MSG& msg) {
  switch (msg.message) {
    case WM_RFCOMM_OPEN_CLIENT: {
      std::unique_ptr<OpenClientRequest> request(reinterpret_cast<OpenClientRequest*>(msg.lParam));
      auto* client = static_cast<CBTRfCommClient*>(request->endpoint.get());
      // The connect runs on this dispatch thread, which handles none of its other messages until
      // Open returns.
      if (!client->Open(request->serviceClass, request->channel, request->remoteAddress)) {
        // A failed open takes the same path as an ended connection: the posted close flushes,
        // removes the entry and delivers the closed event. If the channel has no entry any more,
        // there is nothing to report and the message is deleted.
        auto* failed = new RfMsg{WM_CALLBACK_RFCOMM_CLOSE, request->channel, 0, nullptr, 0, nullptr};
        const int index = FindByChannel(request->channel);
        if (index < 0 || !Post(GetCurrentThreadId(), WM_RFCOMM_CALLBACK, static_cast<WPARAM>(index),
                               reinterpret_cast<LPARAM>(failed)))
          delete failed;
      }
      return;
    }
    case WM_RFCOMM_CLOSE_CHANNEL: CloseChannel(*this, static_cast<int>(msg.lParam)); return;
    case WM_RFCOMM_CALLBACK:
      Callback(*this, static_cast<int>(msg.wParam), reinterpret_cast<RfMsg*>(msg.lParam));
      return;
    default: return;
  }
}

}  // namespace dunmere
