/*
 * Keeps one connection's state between its user, who reads and writes bytes, and the multiplexer,
 * which carries frames. A connection runs through Attach, Negotiated and Opened, then ends by
 * Ended, Detach or Close; a server port can go round again. Outgoing data is cut into frames for
 * as long as CanSend allows, and incoming frames queue in OnData until Read takes them. Both
 * directions are paced by credits when those were agreed, else by the flow bit in modem status
 * messages. Callbacks can re-enter the port, so state is settled before they fire and checked
 * again after.
 */
#include "platform/radio/rfcomm/port.h"

#include <algorithm>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/radio/rfcomm/layer.h"
#include "platform/radio/rfcomm/multiplexer.h"

namespace platform::radio::rfcomm {

namespace {

// A grant is handed to SendData as a single byte, so a larger window has to be opened over several
// frames.
constexpr std::uint8_t kMaxCreditByte = 0xFF;

// Each signal this side drives, its V.24 bit in MSC, and what the same bit from the peer means here.
struct SignalBits {
  std::uint8_t local;
  std::uint8_t v24;
  std::uint8_t remote;
};
constexpr SignalBits kSignalBits[] = {
    {kSignalDtr, kV24ReadyToCommunicate, kStatusDsr},
    {kSignalRts, kV24ReadyToReceive, kStatusCts},
    {kSignalRi, kV24IncomingCall, kStatusRing},
    {kSignalDcd, kV24DataValid, kStatusRlsd},
};

constexpr std::uint8_t ToV24(std::uint8_t signals) {
  std::uint8_t v24 = 0;
  for (const SignalBits& bits : kSignalBits) v24 |= (signals & bits.local) ? bits.v24 : 0;
  return v24;
}

// Crosses the lines as a null-modem cable does: a peer driving DTR shows up here as DSR, and its
// RTS as CTS.
constexpr std::uint8_t FromV24(std::uint8_t v24) {
  std::uint8_t status = 0;
  for (const SignalBits& bits : kSignalBits) status |= (v24 & bits.v24) ? bits.remote : 0;
  return status;
}

}  // namespace

Port::Port(std::weak_ptr<Layer> layer, const Options& options, bool server, std::uint8_t channel, const BdAddr& peer,
           std::uint16_t frameSize, Callbacks callbacks)
    : layer_(std::move(layer)),
      options_(options),
      server_(server),
      channel_(channel),
      listenFor_(peer),
      peer_(peer),
      requestedFrameSize_(frameSize),
      callbacks_(std::move(callbacks)),
      state_(server ? State::kListening : State::kConnecting) {}

Port::~Port() = default;

std::uint16_t Port::AclHandle() const { return mux_ ? mux_->AclHandle() : 0; }

// Copies across frame boundaries. With frames of 100 and 50 bytes queued and room for 120, the
// first is popped and the second stays with offset 20. A frame leaves the queue, and so frees its
// credit, only when its last byte is read.
std::size_t Port::Read(std::span<std::uint8_t> out) {
  std::size_t copied = 0;
  while (copied < out.size() && !rxQueue_.empty()) {
    Received& front = rxQueue_.front();
    const std::size_t n = std::min(out.size() - copied, front.data.size() - front.offset);
    std::memcpy(out.data() + copied, front.data.data() + front.offset, n);
    front.offset += n;
    copied += n;
    if (front.offset == front.data.size()) rxQueue_.pop_front();
  }
  rxBytes_ -= copied;
  if (copied > 0) ReturnCredits();
  return copied;
}

void Port::DiscardReceived() {
  rxQueue_.clear();
  rxBytes_ = 0;
  ReturnCredits();
}

// With credits the peer's flow bit plays no part; without them it is the only word from the peer
// that holds data back.
bool Port::CanSend() const {
  if (state_ != State::kOpen || !mux_ || mux_->FlowOff()) return false;
  if (mux_->Pending() >= options_.transmitLimit) return false;
  return creditFlow_ ? txCredits_ > 0 : !peerStopped_;
}

bool Port::Write(ByteSpan data, std::size_t& written) {
  written = 0;
  if (state_ != State::kOpen || !mux_) return false;
  // Hold the multiplexer: sending can end it (a closed channel) under our feet.
  auto mux = mux_;
  // CanSend is asked before every chunk, since the previous one used a credit and sending may have
  // ended the connection.
  while (written < data.size() && CanSend()) {
    const std::size_t chunk = std::min<std::size_t>(frameSize_, data.size() - written);
    if (creditFlow_) --txCredits_;
    mux->SendData(dlci_, data.subspan(written, chunk), TakeGrant(true));
    written += chunk;
  }
  bytesSent_ += static_cast<std::uint32_t>(written);
  if (written > 0) writeInFlight_ = true;
  // Remembers that the user is waiting, so that OnTransmitRoom announces when writing can go on.
  if (written < data.size()) blocked_ = true;
  return true;
}

// While the port is not open the new signals are only stored; Opened sends them.
void Port::SetSignals(std::uint8_t signals) {
  signals &= kSignalDtr | kSignalRts | kSignalRi | kSignalDcd;
  if (signals == localSignals_) return;
  localSignals_ = signals;
  if (state_ == State::kOpen) SendModemStatus();
}

std::uint8_t Port::ModemStatusBits() const { return state_ == State::kOpen ? FromV24(peerV24_) : 0; }

bool Port::SendLineStatus(std::uint8_t status) {
  if (state_ != State::kOpen || !mux_) return false;
  std::uint8_t errors = status & (kLineOverrun | kLineParity | kLineFraming);
  if (errors) errors |= kLineErrorPresent;
  mux_->SendLineStatus(dlci_, errors);
  return true;
}

std::uint8_t Port::TakeLineErrors() { return std::exchange(lineErrors_, std::uint8_t{0}); }

ConnectionStats Port::Stats() const {
  ConnectionStats stats;
  if (state_ != State::kOpen) return stats;
  stats.status = 1;
  stats.bytesSent = bytesSent_;
  stats.bytesReceived = bytesReceived_;
  stats.secondsConnected = static_cast<std::uint32_t>((clock::NowMs() - connectedAtMs_) / 1000);
  return stats;
}

void Port::Close() {
  if (state_ == State::kClosed) return;
  // Cleared before the release, so nothing that it sets off reaches the user.
  callbacks_ = {};
  if (auto mux = std::move(mux_)) mux->Release(*this);
  state_ = State::kClosed;
  if (server_) {
    if (auto layer = layer_.lock()) layer->ServerClosed(*this);
  }
}

// --- The multiplexer's side ---

void Port::Attach(const std::shared_ptr<Multiplexer>& mux, std::uint8_t dlci, const BdAddr& peer) {
  // A server port is attached anew for each peer, so whatever belonged to the last connection is
  // reset here. The local signals, event mask and dropped-frame count carry over.
  mux_ = mux;
  dlci_ = dlci;
  peer_ = peer;
  state_ = State::kConnecting;
  frameSize_ = 0;
  creditFlow_ = false;
  txCredits_ = rxCredits_ = 0;
  writeInFlight_ = blocked_ = askedToStop_ = peerStopped_ = false;
  rxQueue_.clear();
  rxBytes_ = 0;
  peerV24_ = 0;
  lineErrors_ = 0;
  settings_ = {};
  bytesSent_ = bytesReceived_ = 0;
}

std::uint8_t Port::InitialCredits() const { return std::min(options_.receiveCredits, kMaxInitialCredits); }

// Has to run before Opened: Attach left the frame size at 0, and Write cuts its chunks by it.
void Port::Negotiated(std::uint16_t frameSize, bool creditFlow, std::uint8_t peerCredits) {
  frameSize_ = frameSize;
  creditFlow_ = creditFlow;
  txCredits_ = creditFlow ? peerCredits : 0;
  rxCredits_ = creditFlow ? InitialCredits() : 0;
}

void Port::Opened() {
  // Set first, because TakeGrant gives nothing unless the port is open.
  state_ = State::kOpen;
  connectedAtMs_ = clock::NowMs();
  SendModemStatus();
  // PN could grant only a few frames: the rest of the window goes now.
  if (auto grant = TakeGrant(true)) mux_->SendData(dlci_, {}, grant);
  Manage(PortCode::kConnected);
}

// The port is already listening or closed when the callbacks run. If the first one closes it,
// Close empties the callbacks and the second does nothing.
void Port::Ended(PortCode code) {
  mux_.reset();
  AfterConnection();
  Fire(kEventConnectionLost);
  Manage(code);
}

void Port::Detach() {
  mux_.reset();
  if (state_ == State::kClosed) return;
  AfterConnection();
}

void Port::AfterConnection() {
  if (server_ && !oneConnection_) {
    state_ = State::kListening;
    peer_ = listenFor_;
    return;
  }
  state_ = State::kClosed;
  if (server_) {
    if (auto layer = layer_.lock()) layer->ServerClosed(*this);
  }
}

bool Port::Accepts(const BdAddr& peer) const {
  constexpr std::uint64_t kAnyPeer = 0xFFFFFFFFFFFF;
  return listenFor_.IsZero() || listenFor_.Value() == kAnyPeer || listenFor_ == peer;
}

void Port::OnData(const Frame& frame) {
  if (frame.credits && creditFlow_) {
    txCredits_ += *frame.credits;
    OnTransmitRoom(false);
    // The flow event just fired may have led the user to close the port.
    if (state_ != State::kOpen) return;
  }
  if (frame.info.empty()) return;
  if (creditFlow_) {
    if (rxCredits_ == 0) {
      ++droppedFrames_;  // sent without a credit
      return;
    }
    --rxCredits_;
  }
  // Frames already on their way when the peer is asked to stop are still taken, up to twice the
  // limit: with 64 KiB, the request goes out above 65536 bytes held and dropping starts at 131072.
  const bool overLimit = !creditFlow_ && rxBytes_ >= 2 * options_.receiveLimit;
  if (frame.info.size() > frameSize_ || overLimit) {
    ++droppedFrames_;
    ReturnCredits();  // the credit it used is free again
    return;
  }
  rxQueue_.push_back(Received{Bytes(frame.info.begin(), frame.info.end()), 0});
  rxBytes_ += frame.info.size();
  bytesReceived_ += static_cast<std::uint32_t>(frame.info.size());
  if (!creditFlow_ && !askedToStop_ && rxBytes_ > options_.receiveLimit) {
    askedToStop_ = true;
    SendModemStatus();
  }
  Fire(kEventRxChar);
}

void Port::OnModemStatus(const ModemStatus& status) {
  // Bits read as 0 until the port is open, so a status arriving earlier is stored without raising
  // signal-change events.
  const std::uint8_t before = ModemStatusBits();
  peerV24_ = status.signals;
  if (!creditFlow_) peerStopped_ = (status.signals & kV24FlowControl) != 0;
  const std::uint8_t changed = before ^ ModemStatusBits();
  std::uint32_t events = 0;
  if (changed & kStatusCts) events |= kEventCts;
  if (changed & kStatusDsr) events |= kEventDsr;
  if (changed & kStatusRlsd) events |= kEventRlsd;
  if (changed & kStatusRing) events |= kEventRing;
  if (status.breakSignal && (*status.breakSignal & kBreakSignalled)) events |= kEventBreak;
  if (events) Fire(events);
  if (state_ == State::kOpen) OnTransmitRoom(false);
}

// Errors add up over several reports until TakeLineErrors collects them.
void Port::OnLineStatus(const LineStatus& status) {
  if ((status.status & kLineErrorPresent) == 0) return;
  lineErrors_ |= status.status & (kLineOverrun | kLineParity | kLineFraming);
  Fire(kEventErr);
}

void Port::OnTransmitRoom(bool drained) {
  if (drained && writeInFlight_) {
    writeInFlight_ = false;
    Fire(kEventTxChar | kEventTxEmpty);
  }
  if (blocked_ && CanSend()) {
    // Cleared before firing, so a Write made inside the callback that again falls short can set it
    // for the next round.
    blocked_ = false;
    Fire(kEventFlowChanged | kEventFlowOn);
  }
}

// Counts the grant as given, so the caller must send it. With a window of 32, 15 unused credits
// and 10 unread frames, 7 are free: they go out with data, but alone they wait, as 7 is below the
// quarter of 8.
std::optional<std::uint8_t> Port::TakeGrant(bool anyAmount) {
  if (!creditFlow_ || state_ != State::kOpen) return std::nullopt;
  // Frames the peer may still send plus frames held unread make up the window.
  const std::size_t outstanding = rxCredits_ + rxQueue_.size();
  // At least 1, since a window of 0 would never let the peer send.
  const std::size_t window = std::max<std::size_t>(options_.receiveCredits, 1);
  if (outstanding >= window) return std::nullopt;
  std::size_t grant = std::min<std::size_t>(window - outstanding, kMaxCreditByte);
  // Without data to carry them, credits wait until a quarter of the window has come free.
  if (!anyAmount && grant < std::max<std::size_t>(window / 4, 1)) return std::nullopt;
  rxCredits_ += static_cast<std::uint32_t>(grant);
  return static_cast<std::uint8_t>(grant);
}

void Port::ReturnCredits() {
  if (state_ != State::kOpen || !mux_) return;
  if (creditFlow_) {
    if (auto grant = TakeGrant(false)) mux_->SendData(dlci_, {}, grant);
  } else if (askedToStop_ && rxBytes_ <= options_.receiveLimit / 2) {
    askedToStop_ = false;
    SendModemStatus();
  }
}

void Port::SendModemStatus() {
  if (!mux_) return;
  std::uint8_t v24 = ToV24(localSignals_);
  if (!creditFlow_ && askedToStop_) v24 |= kV24FlowControl;
  mux_->SendModemStatus(dlci_, v24);
}

void Port::Fire(std::uint32_t events) {
  events &= eventMask_;
  if (events == 0 || !callbacks_.events) return;
  // Close replaces callbacks_, which would destroy the function while it is still running; the
  // copy keeps it alive.
  auto callback = callbacks_.events;  // the callback may close the port
  callback(events);
}

void Port::Manage(PortCode code) {
  if (!callbacks_.management) return;
  auto callback = callbacks_.management;
  callback(code);
}

}  // namespace platform::radio::rfcomm
