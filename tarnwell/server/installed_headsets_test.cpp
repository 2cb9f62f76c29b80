// The installed headsets on the virtual clock, with the Windows stack and the hub's connection
// path scripted: which devices are listed, the order of the services, the retries 500 ms later,
// the 60-second wait for a result, the second-service timer, and device down while a connection
// waits.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/waits.h"
#include "tarnwell/server/installed_headsets.h"

namespace tarnwell {
namespace {

using Address = std::array<BYTE, 6>;
const Address kHeadsetA = {0x00, 0x0D, 0x44, 0x01, 0x02, 0x03};
const Address kHeadsetB = {0x00, 0x0D, 0x44, 0x01, 0x02, 0x04};
const Address kPhoneDevice = {0x00, 0x0D, 0x44, 0x01, 0x02, 0x05};
const std::array<BYTE, 3> kAudioClass = {0x20, 0x04, 0x04};
const std::array<BYTE, 3> kPhoneClass = {0x5A, 0x02, 0x0C};

// The scripted world: what Windows has paired and installed, what the device offers, and how each
// connection attempt ends (by class: a list of answers taken in order; -1 no answer).
struct World {
  std::mutex lock;
  std::vector<std::pair<Address, std::array<BYTE, 3>>> paired;
  std::map<Address, std::vector<UINT16>> installed;
  std::map<Address, std::vector<UINT16>> offered;
  std::map<UINT16, std::vector<LONG>> answers;
  std::vector<UINT16> connectedClasses;
  std::vector<std::pair<UINT16, std::uint64_t>> attempts;  // class, time from start
  std::uint64_t start = 0;
  HANDLE attempted = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // set at each attempt
  ~World() { CloseHandle(attempted); }
};
World* g_world = nullptr;

void Paired(std::vector<std::pair<std::array<BYTE, 6>, std::array<BYTE, 3>>>* out) { *out = g_world->paired; }
bool Installed(const BD_ADDR a, std::vector<UINT16>* classes) {
  Address key;
  std::memcpy(key.data(), a, 6);
  auto it = g_world->installed.find(key);
  if (it == g_world->installed.end()) return false;
  *classes = it->second;
  return true;
}
BOOL NotConnected(const BD_ADDR) { return FALSE; }
bool Available(const BD_ADDR a, std::vector<std::pair<UINT16, std::string>>* services) {
  Address key;
  std::memcpy(key.data(), a, 6);
  for (UINT16 cls : g_world->offered[key]) services->emplace_back(cls, "Service " + std::to_string(cls));
  return true;
}
bool Known(const BD_ADDR) { return true; }
LONG Connect(void*, tBtAudioCallback callback, const BD_ADDR a, const char*, UINT16 cls, BOOL) {
  LONG answer = -1;
  {
    std::lock_guard<std::mutex> guard(g_world->lock);
    g_world->attempts.emplace_back(cls, platform::clock::NowMs() - g_world->start);
    SetEvent(g_world->attempted);
    auto& list = g_world->answers[cls];
    if (!list.empty()) {
      answer = list.front();
      list.erase(list.begin());
    }
  }
  if (answer == -2) return 0x81000001;  // refused at once
  if (answer >= 0) callback(nullptr, a, nullptr, "", cls, answer);
  return 0;
}
BOOL ServiceConnected(UINT16 cls) {
  for (UINT16 c : g_world->connectedClasses)
    if (c == cls) return TRUE;
  return FALSE;
}
BOOL Allowed() { return TRUE; }
void NoSniff(const BD_ADDR) {}

const InsHeadsetsHooks kHooks = {Paired, Installed, NotConnected, Available, Known, Connect,
                                 ServiceConnected, Allowed, Allowed, NoSniff};

class InstalledHeadsets : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock_ = std::make_unique<platform::clock::VirtualClock>(options);
    g_world = &world_;
    CInsHeadsets::SetHooks(&kHooks);
    world_.paired = {{kHeadsetA, kAudioClass}, {kHeadsetB, kAudioClass}, {kPhoneDevice, kPhoneClass}};
    world_.installed = {{kHeadsetA, {0x1108, 0x111E, 0x110B}}, {kHeadsetB, {0x1101}}, {kPhoneDevice, {0x111E}}};
    world_.offered = {{kHeadsetA, {0x1108, 0x111E, 0x110B}}};
    Headsets().Init();
  }
  void TearDown() override {
    Headsets().Deinit();
    CInsHeadsets::SetHooks(nullptr);
    g_world = nullptr;
    clock_.reset();
  }
  static CInsHeadsets& Headsets() { return CInsHeadsets::Instance(); }
  void Begin() { world_.start = platform::clock::NowMs(); }
  std::vector<std::pair<UINT16, std::uint64_t>> Attempts() {
    EXPECT_TRUE(Headsets().WaitConnectingThread(600000));
    std::lock_guard<std::mutex> guard(world_.lock);
    return std::exchange(world_.attempts, {});
  }

  World world_;
  std::unique_ptr<platform::clock::VirtualClock> clock_;
};

TEST_F(InstalledHeadsets, OnlyPairedAudioDevicesWithAnInstalledAudioServiceAreListed) {
  EXPECT_EQ(Headsets().Listed(), (std::vector<Address>{kHeadsetA}));
  world_.installed[kHeadsetB] = {0x110B};
  EXPECT_TRUE(Headsets().Update(kHeadsetB.data()));
  EXPECT_FALSE(Headsets().Update(kPhoneDevice.data())) << "a phone's class is not audio";
  EXPECT_EQ(Headsets().Listed().size(), 2u);
  world_.installed.erase(kHeadsetA);
  Headsets().Update(kHeadsetB.data());
  EXPECT_EQ(Headsets().Listed(), (std::vector<Address>{kHeadsetB}));
}

TEST_F(InstalledHeadsets, ServicesConnectInOrderWithTheirRetries) {
  using A = std::vector<std::pair<UINT16, std::uint64_t>>;
  struct Case {
    const char* what;
    bool afterPair;
    UINT16 byUserClass;
    std::map<UINT16, std::vector<LONG>> answers;
    A attempts;
  };
  const Case cases[] = {
      {"hands-free wins over headset, then the audio sink", false, 0x1108, {{0x111E, {0}}, {0x110B, {0}}},
       {{0x111E, 0}, {0x110B, 0}}},
      {"the sink first; a failed voice service is retried once 500 ms later", false, 0x110B,
       {{0x110B, {0}}, {0x111E, {5, 5}}}, {{0x110B, 0}, {0x111E, 0}, {0x111E, 500}}},
      {"after pairing a failed voice service is retried once; the sink is then not tried", true, 0,
       {{0x111E, {5, 5}}}, {{0x111E, 0}, {0x111E, 500}}},
      {"after pairing a retried voice service goes on to the sink", true, 0, {{0x111E, {5, 0}}, {0x110B, {0}}},
       {{0x111E, 0}, {0x111E, 500}, {0x110B, 500}}},
      {"no result within 60 s is a failure", true, 0, {{0x111E, {-1, -1}}},
       {{0x111E, 0}, {0x111E, 60500}}},
      {"a refused request is a failure at once", false, 0x110B, {{0x110B, {-2}}}, {{0x110B, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world_.answers = c.answers;
    Begin();
    const BOOL started = c.afterPair ? Headsets().ConnectAfterPair(kHeadsetA.data())
                                     : Headsets().ConnectByUser(kHeadsetA.data(), c.byUserClass, nullptr, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(Attempts(), c.attempts);
  }
}

TEST_F(InstalledHeadsets, TheSecondServiceTimer) {
  CInsHeadsets::InitAutoconn(nullptr, 4, 0);
  EXPECT_TRUE(Headsets().ConnectSecondService(kHeadsetA.data(), 0x110B));
  EXPECT_FALSE(Headsets().ConnectSecondService(kHeadsetA.data(), 0x110B)) << "the timer runs already";
  world_.answers = {{0x110B, {0}}};
  Begin();
  CInsHeadsets::AutoconnTimer();
  EXPECT_EQ(Attempts(), (std::vector<std::pair<UINT16, std::uint64_t>>{{0x110B, 0}}));
  ResetEvent(world_.attempted);
  // A service that connected meanwhile is not connected again.
  world_.connectedClasses = {0x110B};
  EXPECT_FALSE(Headsets().ConnectSecondService(kHeadsetA.data(), 0x110B));
  world_.connectedClasses.clear();
  // While the connecting thread is busy, a request cancels an armed timer.
  EXPECT_TRUE(Headsets().ConnectSecondService(kHeadsetA.data(), 0x110B));
  world_.answers = {{0x111E, {-1}}};
  ASSERT_TRUE(Headsets().ConnectAfterPair(kHeadsetA.data()));
  ASSERT_EQ(WaitForSingleObject(world_.attempted, 600000), WAIT_OBJECT_0);
  EXPECT_FALSE(Headsets().ConnectSecondService(kHeadsetA.data(), 0x1108));
  CInsHeadsets::AutoconnTimer();  // the timer was cancelled: nothing more
  Headsets().Deinit();
  std::lock_guard<std::mutex> guard(world_.lock);
  EXPECT_EQ(world_.attempts.size(), 1u);
}

TEST_F(InstalledHeadsets, DeviceDownEndsAWaitingConnectionAndRefusesNewOnes) {
  world_.answers = {{0x111E, {-1}}};
  Begin();
  ASSERT_TRUE(Headsets().ConnectAfterPair(kHeadsetA.data()));
  ASSERT_EQ(WaitForSingleObject(world_.attempted, 600000), WAIT_OBJECT_0);
  Headsets().Deinit();
  EXPECT_LT(platform::clock::NowMs() - world_.start, 10000u) << "the thread saw the stop, not the time-out";
  EXPECT_TRUE(Headsets().Listed().empty());
  EXPECT_FALSE(Headsets().ConnectByUser(kHeadsetA.data(), 0x1108, nullptr, nullptr));
  EXPECT_EQ(Attempts().size(), 1u);
}

}  // namespace
}  // namespace tarnwell
