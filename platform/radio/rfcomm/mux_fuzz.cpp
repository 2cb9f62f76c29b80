// Plays a hostile peer against a machine's RFCOMM: each input becomes a session over the loopback
// L2CAP in which the peer sends raw SDUs, well-formed frames with any contents (so that the FCS
// is no wall), control messages, and lets time pass. The machine has two server ports that echo
// what they read. Nothing the peer sends may crash it or leak.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/clock.h"
#include "platform/radio/air/event_loop.h"
#include "platform/radio/rfcomm/rfcomm.h"
#include "platform/radio/testing/loopback_l2cap.h"

using namespace platform::radio;
using namespace platform::radio::rfcomm;

namespace {

const BdAddr kMachine = *BdAddr::Parse("00:00:00:00:00:0A");
const BdAddr kPeer = *BdAddr::Parse("00:00:00:00:00:0B");

// Members are destroyed in reverse order, so rfcomm goes before the gate, the air and the loop it
// was built with. Keep it declared after them.
struct World {
  platform::clock::VirtualClock clock{
      platform::clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  platform::air::EventLoop loop;
  testing::LoopbackL2cap air{loop};
  OpenGate gate;
  std::unique_ptr<Rfcomm> rfcomm;
  std::shared_ptr<Port> servers[2];
  L2capProtocols* peer = nullptr;

  World() {
    loop.Call([&] {
      rfcomm = std::make_unique<Rfcomm>(loop, air.Add(kMachine), gate);
      rfcomm->Start();
      for (std::uint8_t i = 0; i < 2; ++i) {
        auto& server = servers[i];
        server = rfcomm->Listen(static_cast<std::uint8_t>(i + 1), 0, {});
        // The callback refers to the array slot and holds no shared pointer, so a port does not
        // own itself through its callback. The slot must therefore stay where it is for as long as
        // the port can call back.
        server->SetCallbacks({{}, [&server](std::uint32_t) {
                                std::uint8_t buffer[512];
                                std::size_t written = 0;
                                while (std::size_t n = server->Read(buffer)) server->Write(ByteSpan(buffer, n), written);
                                // Flips the RI signal on each call, so the echo is followed by a
                                // change of signals too.
                                server->SetSignals(static_cast<std::uint8_t>(server->Signals() ^ kSignalRi));
                              }});
      }
      peer = &air.Add(kPeer);
    });
  }
};

constexpr FrameType kTypes[] = {FrameType::kSabm, FrameType::kUa, FrameType::kDm, FrameType::kDisc, FrameType::kUih};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The world is built once and serves all inputs in the process, so each input must close its
  // channel at the end, and a failure may depend on inputs that ran before.
  static World world;
  std::shared_ptr<L2capChannel> channel;
  world.loop.Call([&] {
    world.peer->Open(kMachine, kPsmRfcomm, kL2capDefaultMtu, [&](std::shared_ptr<L2capChannel> opened, L2capResult) {
      channel = opened;
      if (channel) channel->SetEvents({.closed = [](std::uint8_t) {}});
    });
  });
  // Open reports through a callback, so an empty call goes through the loop before the channel is
  // tested.
  world.loop.Call([] {});
  if (!channel) return 0;
  auto send = [&](const Bytes& sdu) { world.loop.Call([&] { channel->Send(sdu); }); };
  auto frame = [&](std::uint8_t dlci, FrameType type, bool pf, ByteSpan info, std::optional<std::uint8_t> credits) {
    Frame f;
    f.dlci = dlci;
    // The peer opened the session, so it marks its frames as the initiator's commands, whatever
    // their type.
    f.commandResponse = true;
    f.type = type;
    f.pollFinal = pf;
    f.credits = credits;
    f.info = info;
    send(EncodeFrame(f));
  };
  // Without this SABM the session would not open, and the UIH frames on DLCI 0 would be dropped
  // unread.
  frame(kControlDlci, FrameType::kSabm, true, {}, std::nullopt);

  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t op = data[at];
    const std::uint8_t arg = data[at + 1];
    at += 2;
    // The low three bits of op choose the action and the upper five the body length, 0 to 31, cut
    // to what is left. An op of 0x24 sends a control frame with four body bytes.
    const std::size_t n = std::min<std::size_t>(op >> 3, size - at);
    const ByteSpan body(data + at, n);
    at += n;
    switch (op & 7) {
      case 0:
        send(Bytes(body.begin(), body.end()));
        break;
      case 1:
      case 2:
        // An arg of 0xC2 picks type 3, DISC, on DLCI 2. Op 1 sets the P/F bit and op 2 clears it.
        frame(arg & 0x3F, kTypes[(arg >> 6) % 5], (op & 1) != 0, body, std::nullopt);
        break;
      case 3:
        // The same arg serves twice: its low six bits are the DLCI and the whole byte is the
        // credit count.
        frame(arg & 0x3F, FrameType::kUih, true, body, arg);
        break;
      case 4:
      case 5:
        frame(kControlDlci, FrameType::kUih, false, body, std::nullopt);
        break;
      case 6:
        // Moves the clock in steps of 500, up to 127500, so that timers can run out in the middle
        // of a session.
        world.clock.Advance(static_cast<std::uint64_t>(arg) * 500);
        break;
      default:
        world.loop.Call([] {});
        break;
    }
  }
  // Closes the channel before the next input uses the shared world; the empty calls then give the
  // loop turns to handle the close.
  world.loop.Call([&] { channel->Disconnect(); });
  world.loop.Call([] {});
  world.loop.Call([] {});
  return 0;
}
