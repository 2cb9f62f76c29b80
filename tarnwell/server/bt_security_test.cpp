// A PIN request goes to the hub's registered client and is refused at once when nobody can take
// it: no client, a client that cannot deliver it, or an outside pairing wizard in charge. No
// stack driver is open here, so the refusals reach no radio; what counts is who was asked.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com_errors.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"

namespace tarnwell {
namespace {

class RecordingClient : public IHubClient {
 public:
  explicit RecordingClient(HRESULT answer) : answer_(answer) {}
  void FireDeviceStatus(int) override {}
  HRESULT NotifyPINCodeRequest(const BD_ADDR address, const DEV_CLASS, const char* name) override {
    ++asked;
    std::memcpy(peer, address, sizeof peer);
    lastName = name;
    return answer_;
  }

  int asked = 0;
  BD_ADDR peer = {};
  std::string lastName;

 private:
  HRESULT answer_;
};

TEST(PinRequests, GoToTheRegisteredClientOrAreRefused) {
  platform::testing::TempMachine machine;
  const BD_ADDR address = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
  const DEV_CLASS devClass = {0x5A, 0x02, 0x0C};
  struct Case {
    const char* what;
    bool registered;
    HRESULT delivery;
    bool wizard;
    UINT8 result;
    int asked;
  };
  const Case cases[] = {
      {"no client", false, S_OK, false, kSecRefused, 0},
      {"a client that delivers", true, S_OK, false, kSecPassedToUser, 1},
      {"a client with no listener", true, CONNECT_E_NOCONNECTION, false, kSecRefused, 1},
      {"the pairing wizard in charge", true, S_OK, true, kSecRefused, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingClient client(c.delivery);
    if (c.registered) RegisterHubClient(&client);
    HANDLE wizard = c.wizard ? CreateEventA(nullptr, TRUE, FALSE, "WizardHandlesPairingResult") : nullptr;
    EXPECT_EQ(SecPinCodeRequest(address, devClass, "Phone"), c.result);
    EXPECT_EQ(client.asked, c.asked);
    if (client.asked) {
      EXPECT_EQ(std::memcmp(client.peer, address, sizeof address), 0);
      EXPECT_EQ(client.lastName, "Phone");
    }
    if (wizard) CloseHandle(wizard);
    UnregisterHubClient(&client);
  }
}

}  // namespace
}  // namespace tarnwell
