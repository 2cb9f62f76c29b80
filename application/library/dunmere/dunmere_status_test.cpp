// The status words of the exports for handles and arguments that name nothing, the user list, the
// device table, and deregistration by service.
#include <gtest/gtest.h>

#include <cstring>

#include "application/library/dunmere/dunmere_api.h"
#include "application/library/dunmere/dunmere_test_support.h"
#include "platform/radio/winradio/service_channel.h"

namespace dunmere {
namespace {

using Status = testing::DunmereMachines;

// The calls in the table run in listed order while the array is initialised, so every status is
// already taken before the first comparison. The rows use EXPECT, so one mismatch does not hide
// the others.
TEST_F(Status, HandlesAndArgumentsThatNameNothing) {
  const std::uint8_t byte = 0;
  struct Case {
    const char* what;
    std::uint16_t got;
    std::uint16_t expected;
  } cases[] = {
      {"send on a handle past the list", BTRF_SendData(200, &byte, 1, 0), RF_INVALID_PARAM},
      {"close of a handle past the list", BTRF_CloseChannel(200), RF_BAD_HANDLE},
      {"accept on a handle past the list", BTRF_AcceptChannel(200), RF_INVALID_PARAM},
      {"reject on a handle past the list", BTRF_RejectChannel(200), RF_INVALID_PARAM},
      {"port of a handle past the list", BTRF_GetRfcommPort(200), RF_INVALID_PARAM},
      {"deregistering a user never registered", BTRF_DeregisterUser(200), RF_INVALID_PARAM},
      {"RFA send without a channel", RFA_SendData(nullptr, nullptr), RF_INVALID_PARAM},
      {"RFA close without a channel", RFA_CloseChannel(nullptr), RF_INVALID_PARAM},
      {"RFA respond without a channel", RFA_RespondChannel(nullptr, 1), RF_INVALID_PARAM},
      {"RFA frame size", RFA_FrameSize(nullptr), 2043},
      {"credit flow", BTRF_CreditFlowEnabled(), 0},
      {"start-up", BT_Startup(1, 2), 0},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // This case opens no channel, yet asking for the frame size of handle 0 succeeds and gives 4096.
  std::uint16_t frame = 0;
  EXPECT_EQ(BTRF_FrameSize(0, &frame), RF_SUCCESS);
  EXPECT_EQ(frame, 4096);
  // A zeroed channel that was never opened is told apart from a null one: send and close give
  // RF_FAILED here but RF_INVALID_PARAM for null, while respond gives RF_INVALID_PARAM for both.
  // The packet carries one real byte, so the refusal is not about an empty packet.
  RfaChannel unlisted{};
  RfPacket packet{};
  packet.data = &byte;
  packet.length = 1;
  EXPECT_EQ(RFA_SendData(&unlisted, &packet), RF_FAILED);
  EXPECT_EQ(RFA_CloseChannel(&unlisted), RF_FAILED);
  EXPECT_EQ(RFA_RespondChannel(&unlisted, 1), RF_INVALID_PARAM);
  EXPECT_EQ(BTRF_EnableTimer(200, 500), 0u);
  EXPECT_EQ(BTRF_DisableTimer(200), 0u);
}

TEST_F(Status, UsersAndDevicesReuseTheirFreedPlaces) {
  std::uint8_t first = 0, second = 0, again = 0;
  ASSERT_EQ(BTRF_RegisterUser(&testing::RecordUserEvent, &first), RF_SUCCESS);
  ASSERT_EQ(BTRF_RegisterUser(&testing::RecordUserEvent, &second), RF_SUCCESS);
  EXPECT_NE(first, second);
  // The second user stays registered, so getting the first number back can only come from reuse.
  // The repeated deregistration has to come before the new registration, or it would remove the
  // new user.
  EXPECT_EQ(BTRF_DeregisterUser(first), RF_SUCCESS);
  EXPECT_EQ(BTRF_DeregisterUser(first), RF_INVALID_PARAM);
  ASSERT_EQ(BTRF_RegisterUser(&testing::RecordUserEvent, &again), RF_SUCCESS);
  EXPECT_EQ(again, first);

  const std::uint8_t one[6] = {1, 2, 3, 4, 5, 6}, two[6] = {9, 8, 7, 6, 5, 4};
  std::uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(BTDDB_AddDevice(one, 0, &a), RF_SUCCESS);
  // Adding the same address again gives the same index, and the single delete below is enough to
  // free it: a different address then lands in that place.
  ASSERT_EQ(BTDDB_AddDevice(one, 0, &b), RF_SUCCESS);
  EXPECT_EQ(a, b);
  EXPECT_EQ(BTRF_DeleteDevice(a), RF_SUCCESS);
  // BTRF_AddDevice takes the address as two words in memory order. On little-endian Windows, 9, 8,
  // 7, 6 becomes 0x06070809 and 5, 4 becomes 0x0405, the upper half staying zero from the
  // initialiser. The comparison with `two` below shows the bytes come back in their original
  // order.
  std::uint32_t firstFour = 0, lastTwo = 0;
  std::memcpy(&firstFour, two, 4);
  std::memcpy(&lastTwo, two + 4, 2);
  ASSERT_EQ(BTRF_AddDevice(firstFour, lastTwo, &c), RF_SUCCESS);
  EXPECT_EQ(c, a);
  RfDeviceInfo info{};
  EXPECT_EQ(BTDDB_GetDeviceInfo(c, &info), RF_SUCCESS);
  EXPECT_EQ(info.index, c);
  EXPECT_EQ(std::memcmp(info.address, two, 6), 0);
  // The device table and the users outlive the case: leave them as found.
  EXPECT_EQ(BTRF_DeleteDevice(c), RF_SUCCESS);
  EXPECT_EQ(BTRF_DeregisterUser(second), RF_SUCCESS);
  EXPECT_EQ(BTRF_DeregisterUser(again), RF_SUCCESS);
}

// Deregistering a service takes only a server entry of the class, and for BTRF_ only that user's:
// a client entry of the same class and another user's server stay.
TEST_F(Status, DeregistrationTakesOnlyTheUsersServerEntry) {
  const std::uint32_t port = BravoServes(0x1108);
  std::uint8_t owner = 0, other = 0;
  ASSERT_EQ(BTRF_RegisterUser(&testing::RecordUserEvent, &owner), RF_SUCCESS);
  ASSERT_EQ(BTRF_RegisterUser(&testing::RecordUserEvent, &other), RF_SUCCESS);
  std::uint32_t device = 0;
  ASSERT_EQ(BTDDB_AddDevice(bravoBytes_, 0, &device), RF_SUCCESS);
  std::uint8_t client = 0xFF;
  ASSERT_EQ(BTRF_OpenClientChannel(owner, device, 0, 4096, 0, 1, &client, 2), RF_PENDING);
  ASSERT_TRUE(log_.WaitForEvents(1));
  ASSERT_EQ(NextCode(port), Code(platform::radio::rfcomm::PortCode::kConnected));
  std::uint32_t service = 0;
  std::uint8_t server = 0xFF;
  // Service 2 now has two entries under class 0x1108: the owner's connected client and the other
  // user's server.
  ASSERT_EQ(BTRF_RegisterServerChannel(other, 4096, 0, 2, &service, &server, 2), RF_SUCCESS);

  // The owner has no server on this service, so nothing is removed, and the call still reports
  // success.
  EXPECT_EQ(BTRF_DeregisterService(owner, 2), RF_SUCCESS);
  EXPECT_NE(BTRF_GetRfcommPort(server), RF_INVALID_PARAM) << "another user's server stays";
  const std::uint8_t byte = 7;
  EXPECT_EQ(BTRF_SendData(client, &byte, 1, 9), RF_PENDING) << "the client entry stays";
  EXPECT_EQ(BTRF_DeregisterService(other, 2), RF_SUCCESS);
  EXPECT_EQ(BTRF_GetRfcommPort(server), RF_INVALID_PARAM);
  std::uint8_t found = 0;
  // B searches A's records, not its own, so a nonzero result means the server's record was
  // withdrawn with its entry.
  EXPECT_NE(platform::radio::winradio::FindServiceChannel(*bravo_, alphaAddr_, testing::ClassId(0x1108), &found), 0);
  ASSERT_EQ(BTRF_CloseChannel(client), RF_PENDING);
  // Waiting for event 4 lets the callback record into the log before TearDown clears the log
  // pointer.
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSED));
}

}  // namespace
}  // namespace dunmere
