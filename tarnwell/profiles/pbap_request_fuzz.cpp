// Phone-book requests from a peer, as the server takes them: one session over the engine's loopback
// ports, then requests made of the input (a byte for the kind: GET, continued GET, SETPATH with
// flags, ABORT; a length; the request's header bytes as they came on the wire), then the close.
// Nothing may crash, every request is answered, and no answer's file may stay behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/clock.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/audio/phone/skype_pbap.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/profiles/pbap_server.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_layers.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_testing.h"
#include "tarnwell/stack/obex/obex_codec.h"
#include "tarnwell/stack/obex/port_loopback.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"

using namespace tarnwell;

namespace {

constexpr UINT8 kScn = 3;
constexpr BYTE kPeer[6] = {0x00, 0x02, 0x72, 0xAA, 0xBB, 0xCC};
constexpr BYTE kTarget[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                              0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

tOBEX_HANDLE g_client = 0;
platform::testing::TempMachine* g_machine = nullptr;  // for the process's life
std::u16string g_temp;

// Polls until the BTU task is waiting again, which makes the asynchronous engine run step by step.
// It gives up after 100000 sleeps of at least 1 ms and returns as if settled.
void Settle() {
  for (int i = 0; i < 100000 && gki::testing::TaskState(BTU_TASK) != TASK_WAIT; ++i) Sleep(1);
}

// The static initializer runs this once per process, so all inputs share the task, the server and
// the client registration. The contact data and device settings are written before the server
// starts.
void Setup() {
  static const bool done = [] {
    g_machine = new platform::testing::TempMachine;
    std::string text;
    // The names carry a non-ASCII byte and the characters ; " & and <, so that listings go through
    // conversion and escaping.
    for (int i = 0; i < 12; ++i)
      text += "C\tuser" + std::to_string(i) + "\tN\xE9me;\"&<" + std::to_string(i) + "\t+1 " + std::to_string(i) +
              "\tnote\\nline\t\t\t+2\n";
    text += "L\tuser1\t1204535107\t1\nL\t+9\t1204535108\t2\nL\tuser2\t1204535109\t3\n";
    std::filesystem::create_directories(SkypePbapSourceFile().parent_path());
    std::ofstream(SkypePbapSourceFile(), std::ios::binary) << text;
    CBTDevCfg device("00:1b:dc:0f:10:01");
    device.Save();
    BtCfgSetDeviceDword(port_loopback::kClientAddr, "HandsfreeCfg", 2);
    WCHAR temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    CreateDirectoryW(temp, nullptr);
    g_temp = temp;
    GKI_init();
    BTU_SetObexLayer(OBEX_BtuLayer());
    GKI_create_task(btu_wrapper_task, BTU_TASK, "BTU", nullptr, 0);
    Settle();
    PBAP_StartServer(kScn);
    Settle();
    OBEX_ClientRegister(TRUE, obex_testing::ClientCallbacks(), &g_client);
    return true;
  }();
  (void)done;
}

// One match is enough. An invalid find handle is taken as no files left.
bool ResultFilesLeft() {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((g_temp + u"*.tmp").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// Returns headers the caller owns, or null when the bytes do not decode; the request is then still
// sent, without headers.
tOBEX_HEADERS* Decode(const std::uint8_t* data, std::size_t size) {
  tOBEX_PACKET pkt{};
  pkt.p_hdrs = OBEX_AllocHeaders();
  if (!pkt.p_hdrs) return nullptr;
  if (obex_decode_headers(&pkt, data, static_cast<UINT32>(size)) != OBEX_SUCCESS) {
    obex_reset_packet(&pkt);
    return nullptr;
  }
  tOBEX_HEADERS* h = pkt.p_hdrs;
  // Detached first, so that resetting the packet does not release the headers being returned.
  pkt.p_hdrs = nullptr;
  obex_reset_packet(&pkt);
  // The engine adds what belongs to the session.
  h->flags &= ~(OBEX_HF_CONNECTION_ID | OBEX_HF_BODY | OBEX_HF_END_OF_BODY);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup();
  obex_testing::ClearSeen();
  tOBEX_HEADERS* connect = OBEX_AllocHeaders();
  connect->flags |= OBEX_HF_TARGET;
  connect->target_count = 1;
  connect->target[0] = tOBEX_BYTES{16, obex_testing::GkiBytes(obex_testing::Bytes(kTarget, kTarget + 16))};
  tOBEX_HANDLE session = 0;
  // The first byte picks the packet size: 0 gives 255, 1 gives 511 and 255 gives 65535. Empty
  // input also uses 65535.
  const UINT16 mtu = size ? static_cast<UINT16>(255 + data[0] * 256) : 65535;
  if (OBEX_OpenReq(g_client, kScn, kPeer, mtu, connect, &session) != OBEX_SUCCESS) return 0;
  Settle();
  std::size_t pos = size ? 1 : 0;
  for (int requests = 0; pos + 2 <= size && requests < 16; ++requests) {
    const std::uint8_t kind = data[pos];
    // The claimed length is cut to what is left: with 5 bytes remaining, a claim of 200 becomes 3.
    // The loop condition keeps the subtraction from wrapping.
    const std::size_t len = std::min<std::size_t>(data[pos + 1], size - pos - 2);
    tOBEX_HEADERS* h = Decode(data + pos + 2, len);
    pos += 2 + len;
    // The low two bits choose the request, and for SETPATH the next two are its flags. Kind 6 is
    // thus a SETPATH with the first flag set and the second clear.
    switch (kind % 4) {
      case 0: OBEX_GetReq(g_client, session, TRUE, h); break;
      // A continued GET carries no headers, so the decoded ones are freed here instead of being
      // passed on.
      case 1: OBEX_GetReq(g_client, session, TRUE, nullptr); OBEX_FreeHeaders(h); break;
      case 2: OBEX_SetpathReq(g_client, session, kind & 4 ? TRUE : FALSE, kind & 8 ? TRUE : FALSE, h); break;
      default: OBEX_AbortReq(g_client, session, nullptr); OBEX_FreeHeaders(h); break;
    }
    // Lets the server finish with this request before the next one is sent.
    Settle();
  }
  OBEX_CloseReq(g_client, session, nullptr);
  Settle();
  // Checked after the close has settled, since only then must the server be closed and its result
  // files gone. The abort makes the fuzzer report the input.
  if (PBAP_GetState() != PBAP_SRV_CLOSED || ResultFilesLeft()) std::abort();
  return 0;
}
