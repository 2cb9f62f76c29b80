// Test support for the OBEX engine: the BTU task running the engine over the loopback ports,
// with the test profiles (testing/obex_profiles.h) registered on it.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/obex/obex_test_support.h"
#include "tarnwell/stack/test_support.h"

namespace tarnwell::obex_testing {

inline constexpr UINT8 kScn = 3;
inline constexpr BYTE kPeer[6] = {0x00, 0x02, 0x72, 0xAA, 0xBB, 0xCC};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Waits until the BTU task has handled everything.
  static void Settle();
  // Advances the engine timers by seconds, one GKI tick at a time.
  static void Advance(int seconds);

  void RegisterServer(const tOBEX_TARGET* p_target = nullptr);
  void RegisterClient();
  // Opens a session and waits for the CONNECT to be answered.
  tOBEX_HANDLE Connect(tOBEX_HEADERS* p_hdrs = nullptr, UINT16 mtu = 65535);

  // PUT of an object as several PUT requests (the engine splits each); waits for each answer.
  void Put(tOBEX_HANDLE session, const Bytes& object, const std::u16string& name);
  // GET until the final response; returns the body collected.
  Bytes Get(tOBEX_HANDLE session, const std::u16string& name);

  std::vector<Seen> ClientSeen();
  std::vector<Seen> ServerSeen();
  Seen LastClient();
  Seen LastServer();
  void ClearSeen();

  tOBEX_HANDLE client_ = 0;
  tOBEX_HANDLE server_ = 0;

 private:
  std::unique_ptr<testing::GkiFixture> gki_;
};

}  // namespace tarnwell::obex_testing
