// Test support for the OBEX engine: the BTU task running the engine over the loopback ports,
// and a client and a server profile that record what the engine tells them.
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

// One callback as the profile saw it.
struct Seen {
  std::string what;  // "open", "put", "get", "setpath", "abort", "close"; server: "ind:open" ...
  tOBEX_STATUS status = 0;
  tOBEX_RSP_CODE rsp = 0;
  UINT8 final = 0;
  UINT16 mtu = 0;
  tOBEX_HANDLE session = 0;
  Bytes body;
  bool challenge = false;   // the headers carried an Authentication Challenge
  Bytes nonce;              // its nonce
  bool auth_response = false;
  std::u16string name;
};

// What the server profile does with each indication.
struct ServerScript {
  bool answer = true;                     // confirm at once; otherwise the test confirms
  tOBEX_RSP_CODE open_rsp = OBEX_RSP_OK;  // with status 1 when an error code
  bool open_status_zero = false;          // refuse by the response code alone, as GOEP servers do
  Bytes get_object;                       // answered to GETs, a block per GET
  // With a password the server challenges every CONNECT without an answer and checks the answer.
  std::string password;
};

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

// The script of the server profile, and what both profiles received.
ServerScript& Script();
Bytes& ServerReceived();

}  // namespace tarnwell::obex_testing
