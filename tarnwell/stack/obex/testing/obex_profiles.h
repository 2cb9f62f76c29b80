// A client and a server profile of the OBEX engine for tests: they record every callback the
// engine makes, and the server answers each indication as its script says (with an optional
// password: it then challenges every CONNECT and checks the answer). The engine's in-process
// tests and the obex_peer program share them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell::obex_testing {

using Bytes = std::vector<BYTE>;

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
  std::vector<std::pair<BYTE, Bytes>> app_params;  // tag and value, in order
  Bytes who;                            // the Who header's value
  Bytes type;                           // the Type header's value, as received
  std::vector<std::u16string> user_texts;  // the user-defined Unicode headers' texts
};

// What the server profile does with each indication.
struct ServerScript {
  bool answer = true;                     // confirm at once; otherwise the test confirms
  tOBEX_RSP_CODE open_rsp = OBEX_RSP_OK;  // with status 1 when an error code
  bool open_status_zero = false;          // refuse by the response code alone, as GOEP servers do
  Bytes get_object;                       // answered to GETs, a block per GET
  std::u16string get_name;                // with a Name in the first block when not empty
  // With a password the server challenges every CONNECT without an answer and checks the answer.
  std::string password;
};

// The profiles' callback tables (well behaved: they free what they are given).
const tOBEX_CLIENT_CALLBACKS* ClientCallbacks();
const tOBEX_SERVER_CALLBACKS* ServerCallbacks();

// The script of the server profile, and the bodies of the PUTs it received (under a lock of its
// own: read them once the engine is quiet).
ServerScript& Script();
Bytes& ServerReceived();

// Everything back to the start: lists, script, received body.
void ResetProfiles();
std::vector<Seen> ClientSeen();
// How many the client has seen, and the one at `index` (without copying the others and their
// bodies, which a long GET makes many of).
std::size_t ClientSeenCount();
Seen ClientSeenAt(std::size_t index);
std::vector<Seen> ServerSeen();
void ClearSeen();
// Called on the engine's thread after each record (null: nobody).
void SetSeenObserver(std::function<void(bool server, const Seen&)> observer);
// Waits until the client profile has seen more than `count` callbacks; false at the deadline.
bool WaitClientSeen(std::size_t count, std::chrono::milliseconds wait);

// Values in GKI buffers, as a profile hands them to a header set.
BYTE* GkiBytes(const Bytes& value);
BYTE* GkiText(const std::string& text);  // with its terminating zero
WCHAR* GkiUnicode(const std::u16string& text, bool terminated = true);

// The headers of one PUT request of an object sent in blocks: the name and length go with the
// first, the end of body with the last.
inline constexpr std::size_t kPutBlock = 60000;
tOBEX_HEADERS* PutHeaders(const Bytes& object, std::size_t pos, std::size_t n, const std::u16string& name);
// The headers of the first GET request of an object.
tOBEX_HEADERS* GetHeaders(const std::u16string& name);

}  // namespace tarnwell::obex_testing
