// The library's pauses and timers on the virtual clock (run until idle): failed binds, refused
// registrations, connects answered WSAEINVAL, the idle timer and the send delay. The test waits
// without a deadline of its own, so that time moves only for the library's waits.
#include <gtest/gtest.h>

#include "application/library/dunmere/dunmere_api.h"
#include "application/library/dunmere/dunmere_test_support.h"
#include "platform/base/clock.h"
#include "platform/net/winsock_errors.h"
#include "platform/net/winsock_testing.h"

namespace dunmere {
namespace {

using platform::net::testing::FailingCall;
using platform::net::testing::FailNextCalls;
using platform::radio::rfcomm::PortCode;

class Clock : public testing::DunmereMachines {
 protected:
  void SetUp() override {
    DunmereMachines::SetUp();
    if (HasFatalFailure()) return;
    // The radio service and the manager are up before time is virtual.
    std::uint32_t device = 0;
    ASSERT_EQ(BTDDB_AddDevice(bravoBytes_, 0, &device), RF_SUCCESS);
    platform::clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock_ = std::make_unique<platform::clock::VirtualClock>(options);
  }
  void TearDown() override {
    FailNextCalls(FailingCall::kBind, 0, 0);
    FailNextCalls(FailingCall::kSetService, 0, 0);
    FailNextCalls(FailingCall::kConnect, 0, 0);
    FailNextCalls(FailingCall::kShutdown, 0, 0);
    clock_.reset();
    DunmereMachines::TearDown();
  }
  std::unique_ptr<platform::clock::VirtualClock> clock_;
};

TEST_F(Clock, NineFailedBindsArePausedOverAndTheTenthServes) {
  FailNextCalls(FailingCall::kBind, 9, WSAEADDRINUSE);
  RfaChannel channel = Recording();
  std::uint8_t service = 16;
  const ULONGLONG start = GetTickCount64();
  ASSERT_EQ(RFA_RegisterServerChannel(&channel, &service), RF_SUCCESS);
  EXPECT_GE(GetTickCount64() - start, 4500u);
  EXPECT_LT(GetTickCount64() - start, 5000u);
  EXPECT_EQ(RFA_DeregisterServerChannel(nullptr, &service), RF_SUCCESS);
}

// 120 refusals take about two minutes and fail; the listening socket is gone (its channel is free).
TEST_F(Clock, ARecordRefused120TimesFailsTheRegistration) {
  std::uint8_t probe = 0;
  ASSERT_EQ(platform::radio::winradio::Radio()->AllocateChannel(&probe), ERROR_SUCCESS);
  ASSERT_EQ(platform::radio::winradio::Radio()->FreeChannel(probe), ERROR_SUCCESS);
  FailNextCalls(FailingCall::kSetService, 120, WSAENOBUFS);
  RfaChannel channel = Recording();
  std::uint8_t service = 16;
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(RFA_RegisterServerChannel(&channel, &service), RF_FAILED);
  EXPECT_GE(GetTickCount64() - start, 119000u);
  EXPECT_EQ(channel.inUse, 0u);
  std::uint8_t again = 0;
  ASSERT_EQ(platform::radio::winradio::Radio()->AllocateChannel(&again), ERROR_SUCCESS);
  EXPECT_EQ(again, probe);
  platform::radio::winradio::Radio()->FreeChannel(again);
}

// Connects answered WSAEINVAL are tried again a second apart: the fifth failure ends the open
// (event 4), four are overcome.
TEST_F(Clock, ConnectsAnsweredInvalidAreRetriedFiveTimes) {
  struct Case {
    int failures;
    int event;
    std::uint8_t service;
    std::uint16_t serviceClass;
  } cases[] = {{5, RFCOMM_EVT_CLOSED, 4, 0x1101}, {4, RFCOMM_EVT_OPEN, 8, 0x1103}};
  for (auto& c : cases) {
    testing::EventLog log;
    testing::CurrentLog() = &log;
    const std::uint32_t port = BravoServes(c.serviceClass);
    FailNextCalls(FailingCall::kConnect, c.failures, WSAEINVAL);
    RfaChannel channel = Recording();
    RfConnInfo device = BravoDevice();
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(RFA_OpenClientChannel(&device, c.service, &channel), RF_PENDING);
    ASSERT_TRUE(log.WaitForEvents(1, INFINITE));
    EXPECT_EQ(log.Events()[0].type, c.event) << c.failures;
    EXPECT_GE(GetTickCount64() - start, 4000u) << c.failures;
    if (c.event == RFCOMM_EVT_OPEN) {
      RFA_CloseChannel(&channel);
      ASSERT_TRUE(log.WaitForType(RFCOMM_EVT_CLOSED, INFINITE));
    }
    bravo_->Close(port);
    testing::CurrentLog() = &log_;
  }
}

// A close whose shutdown fails waits out its five minutes for the receiving thread and takes the
// socket; the thread then ends the connection by itself and the channel hears of it (event 4).
TEST_F(Clock, AReceiverThatOutlivesTheCloseWaitStillEndsTheChannel) {
  const std::uint32_t port = BravoServes(0x1103);
  RfaChannel channel = Recording();
  RfConnInfo device = BravoDevice();
  std::uint8_t service = 8;
  ASSERT_EQ(RFA_OpenClientChannel(&device, service, &channel), RF_PENDING);
  ASSERT_TRUE(log_.WaitForEvents(1, INFINITE));
  ASSERT_EQ(log_.Events()[0].type, RFCOMM_EVT_OPEN);
  FailNextCalls(FailingCall::kShutdown, 1, WSAENETDOWN);
  const ULONGLONG start = GetTickCount64();
  RFA_CloseChannel(&channel);
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSED, INFINITE));
  EXPECT_GE(GetTickCount64() - start, 300000u);
  bravo_->Close(port);
}

// An idle channel is closed when its timer runs out: the first run uses the whole interval, even
// above 65535 ms.
TEST_F(Clock, TheIdleTimerClosesAnIdleConnection) {
  for (const std::uint32_t interval : {600u, 65536u + 700u}) {
    testing::EventLog log;
    testing::CurrentLog() = &log;
    std::uint8_t user = 0;
    ASSERT_EQ(BTRF_RegisterUser(&testing::RecordUserEvent, &user), RF_SUCCESS);
    std::uint32_t service = 0;
    std::uint8_t channel = 0xFF;
    ASSERT_EQ(BTRF_RegisterServerChannel(user, 4096, 0, 1, &service, &channel, 16), RF_SUCCESS);
    std::uint32_t port = 0;
    ASSERT_EQ(bravo_->PortConnect(alphaAddr_, static_cast<std::uint8_t>(BTRF_GetRfcommPort(channel)), &port),
              ERROR_SUCCESS);
    ASSERT_TRUE(log.WaitForEvents(1, INFINITE));
    ASSERT_EQ(BTRF_AcceptChannel(channel), RF_SUCCESS);
    ASSERT_TRUE(log.WaitForEvents(2, INFINITE));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(BTRF_EnableTimer(channel, interval), 1u);
    ASSERT_TRUE(log.WaitForType(RFCOMM_EVT_CLOSE_IND, INFINITE));
    EXPECT_GE(GetTickCount64() - start, interval) << interval;
    EXPECT_EQ(BTRF_DisableTimer(channel), 0u);
    EXPECT_EQ(BTRF_DisableTimer(channel), 1u) << "no timer runs any more";
    bravo_->Close(port);
    EXPECT_EQ(BTRF_DeregisterService(user, 16), RF_SUCCESS);
    testing::CurrentLog() = &log_;
  }
}

// Each send request waits out the delay on the sender's thread before it is queued.
TEST_F(Clock, TheSendDelayIsTakenOnTheSendersThread) {
  RfaChannel channel = Recording();
  std::uint8_t service = 16;
  ASSERT_EQ(RFA_RegisterServerChannel(&channel, &service), RF_SUCCESS);
  EXPECT_EQ(BTRF_EnableSendDelayMode(300), 1u);
  const std::uint8_t byte = 1;
  RfPacket packet{};
  packet.data = &byte;
  packet.length = 1;
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(RFA_SendData(&channel, &packet), RF_PENDING);
  EXPECT_GE(GetTickCount64() - start, 300u);
  EXPECT_EQ(BTRF_DisableSendDelayMode(), 1u);
  start = GetTickCount64();
  EXPECT_EQ(RFA_SendData(&channel, &packet), RF_PENDING);
  EXPECT_LT(GetTickCount64() - start, 300u);
  EXPECT_EQ(RFA_DeregisterServerChannel(nullptr, &service), RF_SUCCESS);
}

}  // namespace
}  // namespace dunmere
