// Test support: machines whose RFCOMM layers meet over the loopback L2CAP, on the virtual clock,
// with a security gate the test steers and a recorder of each port's callbacks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/base/clock.h"
#include "platform/radio/air/event_loop.h"
#include "platform/radio/rfcomm/rfcomm.h"
#include "platform/radio/testing/loopback_l2cap.h"

namespace platform::radio::rfcomm::testing {

inline const BdAddr kA = *BdAddr::Parse("00:00:00:00:00:0A");
inline const BdAddr kB = *BdAddr::Parse("00:00:00:00:00:0B");
inline const BdAddr kC = *BdAddr::Parse("00:00:00:00:00:0C");
inline const BdAddr kD = *BdAddr::Parse("00:00:00:00:00:0D");

// Allows, refuses, or keeps each question until the test answers it.
class TestGate final : public SecurityGate {
 public:
  enum class Mode { kAllow, kRefuse, kHold };
  struct Question {
    BdAddr peer;
    SecuredBy kind;
    std::uint16_t id;
    bool incoming;
    std::function<void(bool)> answer;
  };
  void Check(const BdAddr& peer, std::uint16_t, SecuredBy kind, std::uint16_t id, bool incoming,
             std::function<void(bool)> allowed) override {
    questions.push_back(Question{peer, kind, id, incoming, allowed});
    if (mode == Mode::kAllow) allowed(true);
    if (mode == Mode::kRefuse) allowed(false);
  }
  Mode mode = Mode::kAllow;
  std::vector<Question> questions;
};

// What a port told its user. The callbacks share the record, so a port that outlives the test's
// locals writes into nothing that has gone.
class Recorder {
 public:
  struct Record {
    std::vector<PortCode> codes;
    std::uint32_t events = 0;  // every bit seen
    std::function<void(std::uint32_t)> onEvents;
  };

  Port::Callbacks Callbacks() const {
    return {[record = record_](PortCode code) { record->codes.push_back(code); },
            [record = record_](std::uint32_t bits) {
              record->events |= bits;
              if (record->onEvents) record->onEvents(bits);
            }};
  }
  const std::vector<PortCode>& Codes() const { return record_->codes; }
  std::uint32_t Events() const { return record_->events; }
  void ClearEvents() { record_->events = 0; }
  void OnEvents(std::function<void(std::uint32_t)> handler) { record_->onEvents = std::move(handler); }
  bool Connected() const { return !Codes().empty() && Codes().back() == PortCode::kConnected; }

 private:
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// The byte at a position of a test stream.
inline std::uint8_t StreamByte(std::size_t at) { return static_cast<std::uint8_t>((at * 2654435761u) >> 13); }

// 64-bit FNV-1a, run over a stream as it goes.
struct Checksum {
  std::uint64_t value = 14695981039346656037ull;
  void Add(ByteSpan data) {
    for (std::uint8_t b : data) value = (value ^ b) * 1099511628211ull;
  }
};

// Writes `total` bytes of the test stream through a port whenever it may, and reads everything
// that arrives, from the port's events alone.
class Stream {
 public:
  Stream(std::shared_ptr<Port> port, Recorder& recorder, std::size_t total) : port_(std::move(port)), total_(total) {
    recorder.OnEvents([this](std::uint32_t events) { OnEvents(events); });
  }
  // The stream is made a chunk at a time; a short write leaves the rest of the chunk for the next
  // call.
  void Pump() {
    while (sent_ < total_) {
      if (unsent_.empty()) {
        chunk_.resize(std::min<std::size_t>(48 * 1024, total_ - sent_));
        for (std::size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = StreamByte(sent_ + i);
        unsent_ = ByteSpan(chunk_);
      }
      std::size_t written = 0;
      if (!port_->Write(unsent_, written)) return;
      sentSum.Add(unsent_.first(written));
      sent_ += written;
      const bool shortWrite = written < unsent_.size();
      unsent_ = unsent_.subspan(written);
      if (shortWrite) {
        ++shortWrites;
        return;
      }
    }
  }
  void Drain() {
    Bytes buffer(7000);
    while (std::size_t n = port_->Read(buffer)) {
      receivedSum.Add(ByteSpan(buffer).first(n));
      received += n;
    }
  }
  std::size_t Sent() const { return sent_; }

  Checksum sentSum, receivedSum;
  std::size_t received = 0;
  int shortWrites = 0;
  int flowOn = 0;
  bool reading = true;

 private:
  void OnEvents(std::uint32_t events) {
    if ((events & kEventRxChar) && reading) Drain();
    if (events & kEventFlowOn) ++flowOn;
    if (events & (kEventTxEmpty | kEventFlowOn)) Pump();
  }
  std::shared_ptr<Port> port_;
  std::size_t total_;
  std::size_t sent_ = 0;
  Bytes chunk_;
  ByteSpan unsent_;
};

class RfcommFixture : public ::testing::Test {
 protected:
  struct Machine {
    L2capProtocols* l2cap = nullptr;
    TestGate gate;
    std::unique_ptr<Rfcomm> rfcomm;
  };

  RfcommFixture() {
    Add(kA);
    Add(kB);
  }
  ~RfcommFixture() override {
    loop_.Call([&] { machines_.clear(); });
    loop_.Stop();
  }

  Machine& Add(const BdAddr& addr, const Options& options = {}) {
    auto& machine = machines_[addr];
    loop_.Call([&] {
      machine = std::make_unique<Machine>();
      machine->l2cap = &air_.Add(addr);
      machine->rfcomm = std::make_unique<Rfcomm>(loop_, *machine->l2cap, machine->gate, options);
      EXPECT_TRUE(machine->rfcomm->Start());
    });
    return *machine;
  }
  Machine& At(const BdAddr& addr) { return *machines_.at(addr); }
  Rfcomm& Of(const BdAddr& addr) { return *At(addr).rfcomm; }

  void On(const std::function<void()>& task) { loop_.Call(task); }
  // Polls `done` on the loop while time moves on a millisecond at a time (timers fire on the way).
  bool WaitFor(const std::function<bool()>& done, std::uint64_t limitMs = 120000, std::uint64_t stepMs = 1) {
    const std::uint64_t until = clock::NowMs() + limitMs;
    for (;;) {
      bool finished = false;
      loop_.Call([&] { finished = done(); });
      if (finished) return true;
      if (clock::NowMs() >= until) return false;
      Sleep(static_cast<DWORD>(stepMs));
    }
  }

  // A server port on `channel` of `server` and a client port of `client` connected to it.
  struct Pair {
    std::shared_ptr<Port> server, client;
    Recorder serverSide, clientSide;
  };
  // Listens and connects, without waiting for the outcome.
  void Start(Pair& pair, const BdAddr& server, const BdAddr& client, std::uint8_t channel) {
    On([&] {
      pair.server = Of(server).Listen(channel, 0, pair.serverSide.Callbacks());
      pair.client = Of(client).Connect(server, channel, 0, pair.clientSide.Callbacks());
    });
  }
  void Connect(Pair& pair, const BdAddr& server, const BdAddr& client, std::uint8_t channel) {
    Start(pair, server, client, channel);
    ASSERT_TRUE(WaitFor([&] { return pair.serverSide.Connected() && pair.clientSide.Connected(); }));
  }

  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  air::EventLoop loop_;
  radio::testing::LoopbackL2cap air_{loop_};
  std::map<BdAddr, std::unique_ptr<Machine>> machines_;
};

}  // namespace platform::radio::rfcomm::testing
