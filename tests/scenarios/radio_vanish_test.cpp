// The server's radio leaving the air: machine A's controller is taken off the air (as when its
// radio is pulled out), A's radio service ends with it, the server's device manager hears the
// radio removed, and every device-management client hears DeviceStatus(0, 0); the radio calls
// answer as without a radio; stopping and starting the stack brings a radio up again. Real
// clock and real processes: every wait is for an event, with a generous deadline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/radio/air/air_client.h"
#include "platform/testing/watched_process.h"
#include "tests/scenarios/radio_scenario_fixture.h"

namespace {

using scenarios::ClientProcess;
using RadioVanish = scenarios::RadioScenarioFixture;

TEST_F(RadioVanish, ARadioLeavingTheAirIsDeviceDownForEveryClientUntilTheStackStartsAgain) {
  using tarnwell::automation::testing::Ask;
  Machines m;
  ClientProcess first, second;
  ASSERT_NO_FATAL_FAILURE(
      StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&first, &second}));
  auto alpha = platform::radio::service::RadioClient::Attach(platform::radio::service::ServiceSocketPath(m.alphaMachine.root()));
  ASSERT_TRUE(alpha);
  platform::testing::WatchedProcess alphaService(alpha->ServicePid());

  // A's controller leaves the air.
  std::string error;
  auto air = platform::air::ControlClient::Connect(airFolder_, &error);
  ASSERT_TRUE(air) << error;
  std::vector<std::string> lines;
  ASSERT_TRUE(air->Request("vanish " + m.alphaAddr.ToString(), &lines, &error)) << error;

  for (auto* client : {first.get(), second.get()})
    EXPECT_TRUE(client->WaitLine("event btm.DeviceStatus=0,0", 60000)) << client->Describe();
  EXPECT_TRUE(alphaService.WaitEnd(60000)) << "A's radio service stayed without its radio";
  for (const char* line : {"BTM_IF - device removed", "BtComIf::DeviceStatusChanged2 Enter 0", "BtComIf::device down"})
    EXPECT_TRUE(trace_.WaitFor(line)) << line << "\n" << trace_.All();
  EXPECT_EQ(Ask(*first, "call btm DeviceUp &9", "btm.DeviceUp="), "0x00000000 out1=0");
  EXPECT_EQ(Ask(*second, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="), "0x81000026");

  // The stack stopped and started again takes a radio again: both clients hear it come up.
  ASSERT_EQ(Ask(*first, "call btm Terminate", "btm.Terminate="), "0x00000000");
  ASSERT_EQ(Ask(*second, "call btm Initialize", "btm.Initialize="), "0x00000000");
  for (auto* client : {first.get(), second.get()})
    EXPECT_TRUE(client->WaitLine("event btm.DeviceStatus=0,1", 60000)) << client->Describe();
  EXPECT_EQ(Ask(*second, "call btm DeviceUp &9", "btm.DeviceUp="), "0x00000000 out1=1");

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({first.get(), second.get()}, m.server));
}

}  // namespace
