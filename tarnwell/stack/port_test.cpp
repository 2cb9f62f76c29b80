// The RFCOMM port interface over the stack driver. Handle and argument rules without a radio; then
// machine A's ports (this process) against machine B's radio service on one served air: listen
// and connect, checksummed data both ways with short writes, control lines, loss when B's
// service is killed, close and stack stop while readers wait.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "platform/base/bytes.h"
#include "platform/radio/rfcomm/port_events.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/port_blocks.h"
#include "tarnwell/stack/radio_machines_fixture.h"

namespace tarnwell {
namespace {

using platform::radio::service::PortEvent;
using platform::radio::service::PortStatus;
namespace rfc = platform::radio::rfcomm;

constexpr auto kWait = std::chrono::seconds(60);
constexpr UINT16 kSerialUuid = 0x1101;
constexpr UINT32 kMask = PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CONNECT_ERR | PORT_EV_FC | PORT_EV_FCS |
                         rfc::kEventCts | rfc::kEventDsr | rfc::kEventRlsd;

// What the callbacks of A's ports saw.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<UINT32> codes;  // management codes in order
  UINT32 events = 0;         // event bits not yet taken
  int eventCalls = 0;

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, kWait, pred);
  }
  // Waits for any of the bits and takes them.
  UINT32 Take(UINT32 bits, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, wait, [&] { return (events & bits) != 0; });
    const UINT32 got = events & bits;
    events &= ~bits;
    return got;
  }
};
Seen* g_seen = nullptr;

void Management(UINT32 code, PORT_HANDLE) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  g_seen->codes.push_back(code);
  g_seen->changed.notify_all();
}

void Events(UINT32 code, PORT_HANDLE) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  g_seen->events |= code;
  ++g_seen->eventCalls;
  g_seen->changed.notify_all();
}

TEST(PortRules, HandlesAndSocketPorts) {
  RFCOMM_InitPorts();
  UINT16 value = 0;
  BYTE addr[6] = {7, 7, 7, 7, 7, 7};
  PORT_CONNECTION_STATS stats{9, 9, 9, 9, 9};
  UINT16 errors = 0;
  tPORT_STATUS status{};
  BYTE data[4] = {};
  struct Case {
    const char* what;
    int (*call)();
  };
  // Handles outside 1 to 40 are refused before anything else happens.
  for (PORT_HANDLE bad : {PORT_HANDLE{0}, PORT_HANDLE{41}, PORT_HANDLE{0xFFFF}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(PORT_SetEventMask(bad, 1), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_SetEventCallback(bad, Events), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_CheckConnection(bad, addr, &value), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_Control(bad, PORT_CLR_DTRDSR), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_ClearError(bad, &errors, &status), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_Purge(bad, PORT_PURGE_RXCLEAR), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_ReadData(bad, data, sizeof data, &value), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_WriteData(bad, data, sizeof data, &value), PORT_BAD_HANDLE);
    EXPECT_EQ(PORT_GetConnectionStats(bad, &stats), PORT_BAD_HANDLE);
    EXPECT_EQ(RFCOMM_RemoveConnection(bad), PORT_BAD_HANDLE);
  }
  // Socket ports keep their settings in the block and ask no driver.
  EXPECT_EQ(PORT_SetEventMask(25, 0x38005), PORT_SUCCESS);
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    EXPECT_EQ(rfc_port_block(25).event_mask, 0x38005u);
  }
  EXPECT_EQ(PORT_Control(25, PORT_CLR_DTRDSR), PORT_SUCCESS);
  EXPECT_EQ(PORT_CheckConnection(25, addr, &value), PORT_FAILED);
  EXPECT_EQ(addr[0], 7);
  EXPECT_EQ(PORT_GetConnectionStats(25, &stats), PORT_SUCCESS);
  EXPECT_EQ(stats.status + stats.signal + stats.bytes_sent + stats.bytes_received + stats.seconds_connected, 0u);
  // A driver port with no stack driver open fails as a failed request does, and allocates nothing.
  PORT_HANDLE handle = 7;
  EXPECT_NE(RFCOMM_CreateConnection(kSerialUuid, 3, TRUE, 0, addr, &handle, Management), PORT_SUCCESS);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(PORT_WriteData(3, data, sizeof data, &value), PORT_FAILED);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(RFCOMM_AllocateSCN(nullptr, "Serial"), 0);
}

// A checksum of a byte run, position-sensitive.
std::uint64_t Sum(const std::vector<BYTE>& data) {
  std::uint64_t h = 1469598103934665603ull;
  for (BYTE b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

std::vector<BYTE> Pattern(std::size_t size, unsigned seed) {
  std::vector<BYTE> out(size);
  std::mt19937 gen(seed);
  for (auto& b : out) b = static_cast<BYTE>(gen());
  return out;
}

class Ports : public testing::RadioMachines {
 protected:
  void SetUp() override {
    RadioMachines::SetUp();
    g_seen = &seen_;
    RFCOMM_InitPorts();
    ASSERT_TRUE(StartStack());
  }
  void TearDown() override {
    RadioMachines::TearDown();
    EXPECT_TRUE(RFCOMM_WaitReadersEnd(10000)) << "a port reader outlived the stack";
    btm::testing::Reset();
    g_seen = nullptr;
  }

  // A listens on a channel of its own; B connects to it. Returns A's port.
  PORT_HANDLE ListenAndAccept(UINT32* bravoPort) {
    const GUID serial{0x00001101, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    scn_ = RFCOMM_AllocateSCN(&serial, "Serial Port");
    EXPECT_NE(scn_, 0);
    static const BYTE kAny[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    PORT_HANDLE handle = 0;
    EXPECT_EQ(RFCOMM_CreateConnection(kSerialUuid, scn_, TRUE, 0, kAny, &handle, Management), PORT_SUCCESS);
    EXPECT_GE(handle, 1);
    EXPECT_LE(handle, 20);
    EXPECT_EQ(PORT_SetEventCallback(handle, Events), PORT_SUCCESS);
    EXPECT_EQ(PORT_SetEventMask(handle, kMask), PORT_SUCCESS);
    UINT8 local[6] = {};
    EXPECT_TRUE(BTM_ReadLocalBdAddr(local));
    std::memcpy(alpha_.bytes.data(), local, 6);
    EXPECT_EQ(bravo_->PortConnect(alpha_, scn_, bravoPort), ERROR_SUCCESS);
    EXPECT_TRUE(seen_.WaitFor([&] { return !seen_.codes.empty(); }));
    std::lock_guard<std::mutex> guard(seen_.lock);
    EXPECT_EQ(seen_.codes.front(), 0u) << "A's management callback hears the connection";
    seen_.codes.clear();
    // A counts the channel open once it answers B's request; B once the answer reaches it.
    EXPECT_TRUE(BravoOpen(*bravoPort));
    return handle;
  }

  // B's side of a port: waits until it is open (false when it closed or the wait ran out).
  bool BravoOpen(UINT32 port) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      PortEvent event;
      if (bravo_->PortWait(port, 0, 1000, &event) != ERROR_SUCCESS) return false;
      if (event.state == platform::radio::service::PortState::kOpen) return true;
      if (event.state == platform::radio::service::PortState::kClosed) return false;
    }
    return false;
  }

  // B's side of a port: waits for one of the bits.
  UINT32 BravoWait(UINT32 port, UINT32 bits, UINT32 ms) {
    PortEvent event;
    if (bravo_->PortWait(port, bits, ms, &event) != ERROR_SUCCESS) return 0;
    return event.events;
  }

  Seen seen_;
  UINT8 scn_ = 0;
  platform::hci::BdAddr alpha_;
};

TEST_F(Ports, ServerPortCarriesAMegabyteBothWaysWithShortWrites) {
  UINT32 bravoPort = 0;
  const PORT_HANDLE handle = ListenAndAccept(&bravoPort);
  BYTE peer[6] = {};
  UINT16 acl = 0;
  ASSERT_EQ(PORT_CheckConnection(handle, peer, &acl), PORT_SUCCESS);
  EXPECT_EQ(std::memcmp(peer, bravoAddr_.bytes.data(), 6), 0);
  EXPECT_NE(acl, 0);

  constexpr std::size_t kSize = 1 << 20;
  const std::vector<BYTE> toBravo = Pattern(kSize, 1);
  const std::vector<BYTE> toAlpha = Pattern(kSize, 2);
  std::vector<BYTE> atBravo;
  std::vector<BYTE> atAlpha;
  int shortWrites = 0;
  // A writes while B reads nothing yet: B's credits run out before the megabyte does, and the port
  // takes less than it is given.
  std::size_t sent = 0;
  while (sent < kSize && shortWrites == 0) {
    const UINT16 n = static_cast<UINT16>(std::min<std::size_t>(16384, kSize - sent));
    UINT16 written = 0;
    ASSERT_EQ(PORT_WriteData(handle, toBravo.data() + sent, n, &written), PORT_SUCCESS);
    if (written < n) ++shortWrites;
    sent += written;
  }

  // B writes its megabyte and reads A's on a thread of its own.
  std::thread bravo([&] {
    std::size_t bravoSent = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while ((bravoSent < kSize || atBravo.size() < kSize) && std::chrono::steady_clock::now() < deadline) {
      if (bravoSent < kSize) {
        std::uint32_t written = 0;
        const std::size_t n = std::min<std::size_t>(8192, kSize - bravoSent);
        const platform::radio::ByteSpan piece(toAlpha.data() + bravoSent, n);
        if (bravo_->PortWrite(bravoPort, piece, &written) != ERROR_SUCCESS) break;
        bravoSent += written;
      }
      platform::radio::Bytes got;
      if (bravo_->PortRead(bravoPort, 65536, &got) != ERROR_SUCCESS) break;
      atBravo.insert(atBravo.end(), got.begin(), got.end());
      if (got.empty()) BravoWait(bravoPort, rfc::kEventRxChar | rfc::kEventTxEmpty | rfc::kEventFlowOn, 100);
    }
  });

  // A writes in pieces of up to 16 KB and goes on after a short count when the port says so.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while ((sent < kSize || atAlpha.size() < kSize) && std::chrono::steady_clock::now() < deadline) {
    bool progress = false;
    if (sent < kSize) {
      const UINT16 n = static_cast<UINT16>(std::min<std::size_t>(16384, kSize - sent));
      UINT16 written = 0;
      ASSERT_EQ(PORT_WriteData(handle, toBravo.data() + sent, n, &written), PORT_SUCCESS);
      if (written < n) ++shortWrites;
      sent += written;
      progress = written > 0;
    }
    BYTE buffer[4096];
    UINT16 got = 0;
    do {
      ASSERT_EQ(PORT_ReadData(handle, buffer, sizeof buffer, &got), PORT_SUCCESS);
      atAlpha.insert(atAlpha.end(), buffer, buffer + got);
      progress = progress || got > 0;
    } while (got > 0);
    if (!progress) seen_.Take(PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_FCS, std::chrono::milliseconds(100));
  }
  bravo.join();
  ASSERT_EQ(atAlpha.size(), kSize);
  ASSERT_EQ(atBravo.size(), kSize);
  EXPECT_EQ(Sum(atAlpha), Sum(toAlpha));
  EXPECT_EQ(Sum(atBravo), Sum(toBravo));
  EXPECT_GT(shortWrites, 0) << "credits ran out at least once";

  PORT_CONNECTION_STATS stats{};
  ASSERT_EQ(PORT_GetConnectionStats(handle, &stats), PORT_SUCCESS);
  EXPECT_EQ(stats.status, 1u);
  EXPECT_EQ(stats.bytes_sent, kSize);
  EXPECT_EQ(stats.bytes_received, kSize);

  // B leaves: the server port hears the end and stays allocated, listening again.
  ASSERT_EQ(bravo_->Close(bravoPort), ERROR_SUCCESS);
  ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.codes.empty(); }));
  EXPECT_NE(seen_.Take(PORT_EV_CONNECT_ERR, kWait), 0u);
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    EXPECT_TRUE(rfc_port_block(handle).in_use);
  }
  EXPECT_EQ(PORT_CheckConnection(handle, peer, &acl), PORT_FAILED);
  // Closing it while its reader waits ends the reader.
  EXPECT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
  EXPECT_TRUE(RFCOMM_WaitReadersEnd(10000));
  RFCOMM_FreeSCN(scn_);
}

TEST_F(Ports, ControlLinesAndLineStatus) {
  UINT32 bravoPort = 0;
  const PORT_HANDLE handle = ListenAndAccept(&bravoPort);
  auto bravoSees = [&](std::uint8_t bit) {
    for (int i = 0; i < 600; ++i) {
      PortStatus status;
      if (bravo_->PortGetStatus(bravoPort, &status) == ERROR_SUCCESS && (status.peerModemBits & bit)) return true;
      BravoWait(bravoPort, rfc::kEventDsr | rfc::kEventCts | rfc::kEventRlsd, 100);
    }
    return false;
  };
  auto bravoLoses = [&](std::uint8_t bit) {
    for (int i = 0; i < 600; ++i) {
      PortStatus status;
      if (bravo_->PortGetStatus(bravoPort, &status) == ERROR_SUCCESS && !(status.peerModemBits & bit)) return true;
      BravoWait(bravoPort, rfc::kEventDsr | rfc::kEventCts | rfc::kEventRlsd, 100);
    }
    return false;
  };
  // Each signal of PORT_Control reaches B, cleared and set again.
  struct Case {
    UINT8 clear, set;
    std::uint8_t seen;
  };
  for (const Case& c : {Case{PORT_CLR_DTRDSR, 1, rfc::kStatusDsr}, Case{4, 3, rfc::kStatusCts},
                        Case{PORT_CLR_DCD, 7, rfc::kStatusRlsd}}) {
    SCOPED_TRACE(c.clear);
    ASSERT_TRUE(bravoSees(c.seen));
    ASSERT_EQ(PORT_Control(handle, c.clear), PORT_SUCCESS);
    EXPECT_TRUE(bravoLoses(c.seen));
    ASSERT_EQ(PORT_Control(handle, c.set), PORT_SUCCESS);
    EXPECT_TRUE(bravoSees(c.seen));
  }
  EXPECT_EQ(PORT_Control(handle, 9), PORT_FAILED);

  // B drops DTR: A hears the change and its status shows the peer's signals.
  seen_.Take(0xFFFFFFFF, std::chrono::milliseconds(0));
  ASSERT_EQ(bravo_->PortSetSignals(bravoPort, rfc::kSignalRts | rfc::kSignalDcd), ERROR_SUCCESS);
  EXPECT_NE(seen_.Take(rfc::kEventDsr, kWait), 0u);
  UINT16 errors = 0xFFFF;
  tPORT_STATUS status{};
  ASSERT_EQ(PORT_ClearError(handle, &errors, &status), PORT_SUCCESS);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(status.bytes[0] & rfc::kStatusDsr, 0);
  EXPECT_NE(status.bytes[0] & rfc::kStatusCts, 0);

  // Purge drops what was received and not read.
  const BYTE hello[5] = {'h', 'e', 'l', 'l', 'o'};
  std::uint32_t written = 0;
  ASSERT_EQ(bravo_->PortWrite(bravoPort, platform::radio::ByteSpan(hello, sizeof hello), &written), ERROR_SUCCESS);
  EXPECT_NE(seen_.Take(PORT_EV_RXCHAR, kWait), 0u);
  ASSERT_EQ(PORT_Purge(handle, PORT_PURGE_RXCLEAR), PORT_SUCCESS);
  BYTE buffer[16];
  UINT16 got = 99;
  ASSERT_EQ(PORT_ReadData(handle, buffer, sizeof buffer, &got), PORT_SUCCESS);
  EXPECT_EQ(got, 0);
}

// Bytes the driver took from the service ahead of small reads: they come in order, count as
// available, go with a purge; bytes that came while the mask left data events out are read once
// the mask takes them in again.
TEST_F(Ports, SmallReadsAvailableBytesPurgeAndAMaskWithoutDataEvents) {
  UINT32 bravoPort = 0;
  const PORT_HANDLE handle = ListenAndAccept(&bravoPort);
  auto bravoWrites = [&](const char* text) {
    std::uint32_t written = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    ASSERT_EQ(bravo_->PortWrite(bravoPort, platform::radio::ByteSpan(bytes, std::strlen(text)), &written),
              ERROR_SUCCESS);
    ASSERT_EQ(written, std::strlen(text));
  };
  auto read = [&](UINT16 most) {
    BYTE buffer[64] = {};
    UINT16 got = 0;
    EXPECT_EQ(PORT_ReadData(handle, buffer, most, &got), PORT_SUCCESS);
    return std::string(reinterpret_cast<const char*>(buffer), got);
  };
  auto available = [&] {
    tPORT_STATUS status{};
    EXPECT_EQ(PORT_ClearError(handle, nullptr, &status), PORT_SUCCESS);
    return platform::bytes::LoadU32Le(status.bytes + 2);
  };

  bravoWrites("0123456789");
  ASSERT_NE(seen_.Take(PORT_EV_RXCHAR, kWait), 0u);
  for (int i = 0; i < 600 && available() < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read(1), "0");
  EXPECT_EQ(available(), 9u);
  EXPECT_EQ(read(2), "12");
  EXPECT_EQ(read(3), "345");
  ASSERT_EQ(PORT_Purge(handle, PORT_PURGE_RXCLEAR), PORT_SUCCESS);
  EXPECT_EQ(available(), 0u);
  EXPECT_EQ(read(16), "");

  bravoWrites("abc");
  ASSERT_NE(seen_.Take(PORT_EV_RXCHAR, kWait), 0u);
  EXPECT_EQ(read(16), "abc");
  EXPECT_EQ(read(16), "");
  ASSERT_EQ(PORT_SetEventMask(handle, kMask & ~PORT_EV_RXCHAR), PORT_SUCCESS);
  bravoWrites("quiet");
  for (int i = 0; i < 600 && available() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(available(), 5u);
  ASSERT_EQ(PORT_SetEventMask(handle, kMask), PORT_SUCCESS);
  EXPECT_EQ(read(16), "quiet");
  RFCOMM_RemoveConnection(handle);
  RFCOMM_FreeSCN(scn_);
}

// The port's reader brings data with its events while reads may ask the radio service for it
// themselves (after the event mask changes, or while data waits unread): whoever takes the bytes,
// A reads them in the order B wrote them.
TEST_F(Ports, BytesComeInTheirOrderWhileTheEventMaskChanges) {
  UINT32 bravoPort = 0;
  const PORT_HANDLE handle = ListenAndAccept(&bravoPort);
  constexpr std::size_t kSize = 600 * 1024;
  const std::vector<BYTE> toAlpha = Pattern(kSize, 3);
  std::thread bravo([&] {
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (sent < kSize && std::chrono::steady_clock::now() < deadline) {
      std::uint32_t written = 0;
      const std::size_t n = std::min<std::size_t>(3000, kSize - sent);
      if (bravo_->PortWrite(bravoPort, platform::radio::ByteSpan(toAlpha.data() + sent, n), &written) !=
          ERROR_SUCCESS)
        break;
      sent += written;
      if (written < n) BravoWait(bravoPort, rfc::kEventTxEmpty | rfc::kEventFlowOn, 100);
    }
  });
  std::vector<BYTE> atAlpha;
  bool withData = true;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (atAlpha.size() < kSize && std::chrono::steady_clock::now() < deadline) {
    withData = !withData;
    ASSERT_EQ(PORT_SetEventMask(handle, withData ? kMask : kMask & ~PORT_EV_RXCHAR), PORT_SUCCESS);
    BYTE buffer[1500];
    UINT16 got = 0;
    ASSERT_EQ(PORT_ReadData(handle, buffer, sizeof buffer, &got), PORT_SUCCESS);
    atAlpha.insert(atAlpha.end(), buffer, buffer + got);
    if (got == 0) seen_.Take(PORT_EV_RXCHAR, std::chrono::milliseconds(5));
  }
  bravo.join();
  ASSERT_EQ(atAlpha.size(), kSize);
  EXPECT_TRUE(atAlpha == toAlpha) << "bytes out of order";
  RFCOMM_RemoveConnection(handle);
  RFCOMM_FreeSCN(scn_);
}

TEST_F(Ports, ClientPortWritesBeforeItIsConnectedAndHearsTheLossOfThePeer) {
  std::uint8_t channel = 0;
  ASSERT_EQ(bravo_->AllocateChannel(&channel), ERROR_SUCCESS);
  UINT32 listener = 0;
  ASSERT_EQ(bravo_->PortListen(channel, &listener), ERROR_SUCCESS);

  PORT_HANDLE handle = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialUuid, channel, FALSE, 0, bravoAddr_.bytes.data(), &handle, Management),
            PORT_SUCCESS);
  ASSERT_EQ(PORT_SetEventCallback(handle, Events), PORT_SUCCESS);
  ASSERT_EQ(PORT_SetEventMask(handle, kMask), PORT_SUCCESS);
  // A write before the connection is made takes nothing, and the port says when to go on.
  const BYTE hello[5] = {'h', 'e', 'l', 'l', 'o'};
  UINT16 written = 99;
  ASSERT_EQ(PORT_WriteData(handle, hello, sizeof hello, &written), PORT_SUCCESS);
  ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.codes.empty(); }));
  EXPECT_EQ(seen_.codes.front(), 0u);
  if (written == 0) {
    EXPECT_NE(seen_.Take(PORT_EV_FCS, kWait), 0u);
    ASSERT_EQ(PORT_WriteData(handle, hello, sizeof hello, &written), PORT_SUCCESS);
  }
  EXPECT_EQ(written, sizeof hello);
  platform::radio::Bytes got;
  for (int i = 0; i < 600 && got.empty(); ++i) {
    BravoWait(listener, rfc::kEventRxChar, 100);
    ASSERT_EQ(bravo_->PortRead(listener, 64, &got), ERROR_SUCCESS);
  }
  EXPECT_EQ(got, platform::radio::Bytes(hello, hello + sizeof hello));

  // B's service dies: A hears the loss, then the end; the client block is free again.
  kill(bravo_->ServicePid(), SIGKILL);
  EXPECT_NE(seen_.Take(PORT_EV_CONNECT_ERR, kWait), 0u);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.codes.size() >= 2; }));
  EXPECT_NE(seen_.codes[1], 0u);
  EXPECT_TRUE(RFCOMM_WaitReadersEnd(10000));
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    EXPECT_FALSE(rfc_port_block(handle).in_use);
  }
  bravo_.reset();
}

TEST_F(Ports, StackStopAndAVanishedServiceEndTheReaders) {
  UINT32 bravoPort = 0;
  const PORT_HANDLE connected = ListenAndAccept(&bravoPort);
  PORT_HANDLE listening = 0;
  static const BYTE kAny[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialUuid, scn_ + 1, TRUE, 0, kAny, &listening, Management), PORT_SUCCESS);
  EXPECT_NE(listening, connected);
  EXPECT_FALSE(RFCOMM_WaitReadersEnd(0));
  // A's own radio service goes away under two waiting readers: the connected port hears the loss,
  // and no reader hangs.
  ASSERT_TRUE(platform::testing::EndServiceAndWait(AlphaServicePid(), SIGKILL));
  EXPECT_NE(seen_.Take(PORT_EV_CONNECT_ERR, kWait), 0u);
  EXPECT_TRUE(RFCOMM_WaitReadersEnd(30000));

  // A new start (with a new service: the one killed has gone), ports, and a stop with their readers
  // waiting. The ports lost with the old service went with the stack's stop: every driver port can
  // be opened again.
  StopStack();
  ASSERT_TRUE(StartStack());
  std::vector<PORT_HANDLE> again(PORT_MAX_DRIVER_HANDLE);
  for (PORT_HANDLE& port : again)
    ASSERT_EQ(RFCOMM_CreateConnection(kSerialUuid, 5, TRUE, 0, kAny, &port, Management), PORT_SUCCESS);
  EXPECT_FALSE(RFCOMM_WaitReadersEnd(0));
  StopStack();
  EXPECT_TRUE(RFCOMM_WaitReadersEnd(10000));
}

}  // namespace
}  // namespace tarnwell
