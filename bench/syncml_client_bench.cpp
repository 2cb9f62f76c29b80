// The SyncML client engine (the phone drives; the PC is the SyncML client and the OBEX server) on
// the OBEX engine's loopback port pair, in one process with the BTU task, over the object-store
// stand-in:
//   slow_session_1000  A scripted phone (the OBEX test client) runs a slow SyncML 1.1 session in
//                      XML, in SyncEvolution's form: package 0 (Alert 206), package 2 (Alert 201),
//                      then 1,000 cards in 50 messages of 20 Adds, each answered with its statuses
//                      and Map, and the Map acknowledged. The PC's PIM starts empty each time.
//   obex_same_bytes    On the same port pair, a plain OBEX server takes the same PUTs and answers
//                      each GET with the answer the engine gave: the transport's share.
//   change_log_10000   The engine's change log of a store of 10,000 contacts with no anchor (one
//                      line per object, written to its file).
//   standin_list_10000 The stand-in listing the same 10,000 ids alone (OSIF_GetFirstId/NextId).
// Compare slow_session_1000 with obex_same_bytes, and change_log_10000 with standin_list_10000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_layers.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/obex/port_loopback.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/smlengine/syncml_engines.h"
#include "tarnwell/sync/sync_pim.h"
#include "tarnwell/sync/syncml_client/smlc_engine.h"
#include "tarnwell/sync/testing/scripted_obex_peer.h"
#include "tarnwell/sync/testing/syncml_phone_messages.h"

namespace {

using namespace tarnwell;
using namespace tarnwell::sync_testing;
using platform::hosts::OSIF_TYPE_CONTACTS;

constexpr int kCards = 1000;
constexpr int kPerMessage = 20;
constexpr int kLogObjects = 10000;
constexpr BYTE kScn = 3;
constexpr BYTE kPhoneAddress[6] = {0x00, 0x02, 0x72, 0xAA, 0xBB, 0xCC};
constexpr auto kWait = std::chrono::minutes(2);
constexpr char kXml[] = "application/vnd.syncml+xml";
constexpr char16_t kCaps[] = u"C:\\Program Files\\Corvane\\Tarnwell\\";

std::string Card(int i) {
  const std::string n = std::to_string(i);
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person" + n + ";Given" + n + "\r\nFN:Given" + n + " Person" + n +
         "\r\nTEL;CELL:+44207946" + std::to_string(10000 + i) + "\r\nEMAIL;INTERNET:person" + n +
         "@example.org\r\nEND:VCARD\r\n";
}

std::string Capture(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

// ---- The plain OBEX server that answers with recorded bytes (BTU task) ----

struct Replay {
  std::vector<std::string> answers;
  std::size_t next = 0;
};
Replay& Replayed() {
  static Replay* replay = new Replay;  // for the process's life
  return *replay;
}

UINT32 ReplayOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  OBEX_OpenCnf(server, session, 0, OBEX_RSP_OK, mtu, nullptr);
  return 0;
}
UINT32 ReplayPut(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  OBEX_PutCnf(server, session, 0, 0, nullptr);
  return 0;
}
UINT32 ReplayGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  Replay& r = Replayed();
  const std::string body = r.next < r.answers.size() ? r.answers[r.next++] : std::string();
  tOBEX_HEADERS* rsp = OBEX_AllocHeaders();
  rsp->flags |= OBEX_HF_END_OF_BODY;
  rsp->p_body = body.empty() ? nullptr : obex_testing::GkiBytes(obex_testing::Bytes(body.begin(), body.end()));
  rsp->body_len = static_cast<UINT32>(body.size());
  OBEX_GetCnf(server, session, 0, 0, 1, rsp);
  return 0;
}
const tOBEX_SERVER_CALLBACKS kReplay = {ReplayOpen,  PhoneSetpath, ReplayPut,  PhoneIgnore,
                                        PhoneIgnore, ReplayGet,    PhoneAbort, PhoneClose};

BYTE OnOpen(const BYTE*, PORT_HANDLE) { return 1; }
void OnClose(UINT32) {}
UINT8 OnAuth(UINT32, UINT8, const BYTE*, tOAPP_SYNC_AUTH_CB) { return 0; }

// ---- The rig: the BTU task with the OBEX engine over the loopback ports, and the phone ----

struct Rig {
  platform::testing::TempMachine machine;
  std::unique_ptr<platform::clock::VirtualClock> clock;  // the engines' timers stand still
  tOBEX_HANDLE client = 0;
  std::vector<std::pair<std::string, std::string>> exchanges;  // the last session's PUTs and answers
  std::string error;

  bool Start() {
    platform::clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock = std::make_unique<platform::clock::VirtualClock>(options);
    GKI_init();
    obex_testing::ResetProfiles();
    port_loopback::Reset();
    BTU_SetObexLayer(OBEX_BtuLayer());
    if (GKI_create_task(btu_wrapper_task, BTU_TASK, "BTU", nullptr, 0) != 0) return Fail("no BTU task");
    platform::hosts::RegisterFerrowLibrary();
    platform::hosts::FerrowClear();
    btCreateFolder(u"C:\\Sync", nullptr);
    // The OBEX engine is there once the task has started its layers.
    for (int i = 0; i < 10000 && OBEX_ClientRegister(TRUE, obex_testing::ClientCallbacks(), &client) != OBEX_SUCCESS;
         ++i)
      Sleep(1);  // the virtual clock runs on while this thread waits
    if (client == 0) return Fail("no OBEX client");
    return true;
  }
  bool Fail(const std::string& message) {
    error = message;
    return false;
  }

  // The phone's next answer to a request sent by `send`.
  template <class Send>
  static std::optional<obex_testing::Seen> Ask(Send send) {
    const std::size_t before = obex_testing::ClientSeenCount();
    if (send() != OBEX_SUCCESS || !obex_testing::WaitClientSeen(before, kWait)) return std::nullopt;
    return obex_testing::ClientSeenAt(before);
  }

  std::optional<tOBEX_HANDLE> Connect() {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_TARGET;
    h->target_count = 1;
    h->target[0].len = 11;
    h->target[0].p_value = obex_testing::GkiBytes(obex_testing::Bytes{'S', 'Y', 'N', 'C', 'M', 'L', '-', 'S', 'Y', 'N', 'C'});
    tOBEX_HANDLE session = 0;
    const auto opened = Ask([&] { return OBEX_OpenReq(client, kScn, kPhoneAddress, 65535, h, &session); });
    if (!opened || opened->rsp != OBEX_RSP_OK) return std::nullopt;
    return session;
  }
  bool Close(tOBEX_HANDLE session) {
    return Ask([&] { return OBEX_CloseReq(client, session, nullptr); }).has_value();
  }

  // One PUT of the message (Type with its zero byte), then a GET to its end; the answer's body,
  // nothing when either failed. The pair is kept in `exchanges`.
  std::optional<std::string> Exchange(tOBEX_HANDLE session, const std::string& message, bool answered = true) {
    tOBEX_HEADERS* put = OBEX_AllocHeaders();
    put->flags |= OBEX_HF_TYPE | OBEX_HF_END_OF_BODY;
    put->p_type = obex_testing::GkiText(kXml);
    put->type_len = sizeof kXml;
    put->p_body = obex_testing::GkiBytes(obex_testing::Bytes(message.begin(), message.end()));
    put->body_len = static_cast<UINT32>(message.size());
    const auto done = Ask([&] { return OBEX_PutReq(client, session, TRUE, put); });
    if (!done || done->rsp != OBEX_RSP_OK) return std::nullopt;
    std::string body;
    if (answered) {
      tOBEX_HEADERS* get = OBEX_AllocHeaders();
      get->flags |= OBEX_HF_TYPE;
      get->p_type = obex_testing::GkiText(kXml);
      get->type_len = sizeof kXml;
      for (;;) {
        const auto answer = Ask([&] { return OBEX_GetReq(client, session, TRUE, get); });
        get = nullptr;
        if (!answer || answer->what != "get") return std::nullopt;
        body.append(answer->body.begin(), answer->body.end());
        if (answer->rsp == OBEX_RSP_OK) break;
        if (answer->rsp != OBEX_RSP_CONTINUE) return std::nullopt;
      }
    }
    exchanges.emplace_back(message, body);
    return body;
  }

  // A slow session of the phone's kCards cards against the client engine; false (with `error`)
  // when a step failed.
  bool SlowSession() {
    exchanges.clear();
    const auto session = Connect();
    if (!session) return Fail("the CONNECT was refused");
    const auto p1 = Exchange(*session, InitialAlert());
    if (!p1) return Fail("no package 1");
    const std::string p2 =
        Message(Header(2), Status(1, 1, "0", "SyncHdr", "200") +
                               Status(2, 1, Capture(*p1, "<Alert><CmdID>(\\d+)</CmdID>"), "Alert", "200",
                                      AnchorItem(Capture(*p1, "<Next>(\\d+)</Next>"))) +
                               ServerAlert("201", "0", "1000"));
    auto answer = Exchange(*session, p2);
    if (!answer) return Fail("no package 3");
    int msg = 3;
    for (int first = 0; first < kCards; first += kPerMessage, ++msg) {
      std::string body = Status(1, msg - 1, "0", "SyncHdr", "200");
      const std::string mapId = Capture(*answer, "<Map><CmdID>(\\d+)</CmdID>");
      if (!mapId.empty()) body += Status(2, msg - 1, mapId, "Map", "200");
      std::string adds;
      for (int i = first; i < first + kPerMessage && i < kCards; ++i)
        adds += Add(6 + i - first, "g" + std::to_string(i), Card(i));
      answer = Exchange(*session, Message(Header(msg), body + Sync(adds), first + kPerMessage >= kCards));
      if (!answer) return Fail("no answer to package 4's message " + std::to_string(msg));
    }
    std::string ack = Status(1, msg - 1, "0", "SyncHdr", "200");
    const std::string mapId = Capture(*answer, "<Map><CmdID>(\\d+)</CmdID>");
    if (!mapId.empty()) ack += Status(2, msg - 1, mapId, "Map", "200");
    if (!Exchange(*session, Message(Header(msg), ack), false)) return Fail("package 6 refused");
    return Close(*session) || Fail("the DISCONNECT was not answered");
  }

  // The same PUTs against the plain server, each GET answered with the engine's recorded answer.
  bool SameBytes(const std::vector<std::pair<std::string, std::string>>& recorded) {
    Replayed().next = 0;
    const auto session = Connect();
    if (!session) return Fail("the plain server refused the CONNECT");
    for (const auto& [put, answer] : recorded)
      if (!Exchange(*session, put, !answer.empty())) return Fail("the plain server's exchange failed");
    return Close(*session) || Fail("the DISCONNECT was not answered");
  }
};

Rig* TheRig(benchmark::State& state) {
  static Rig* rig = nullptr;
  static std::string failure;
  if (!rig && failure.empty()) {
    auto made = std::make_unique<Rig>();
    if (made->Start())
      rig = made.release();  // lives for the run
    else
      failure = made->error;
  }
  if (!rig) state.SkipWithError(failure.c_str());
  return rig;
}

// The client engine stopped and its server gone (the stop completes on the BTU task).
void StopClient() {
  BTSML_StopClient();
  for (int i = 0; i < 10000 && btsmlc_cb.state != BTSMLC_STATE_INIT; ++i)
    Sleep(1);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The engine's sessions, then the plain server's, both on the rig's one port pair.
std::vector<std::pair<std::string, std::string>> g_recorded;

void BM_SlowSession(benchmark::State& state) {
  Rig* rig = TheRig(state);
  if (!rig) return;
  if (BTSML_StartClient(20, kScn, u"C:\\Sync\\", u"C:\\Sync\\cfg", kCaps, 0x01, OnOpen, OnClose, nullptr, nullptr,
                        OnAuth) != 0) {
    state.SkipWithError("the client engine did not start");
    return;
  }
  for (int i = 0; i < 10000 && btsmlc_cb.state != BTSMLC_STATE_WAIT; ++i) Sleep(1);
  for (auto _ : state) {
    state.PauseTiming();
    platform::hosts::FerrowClear();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool done = rig->SlowSession();
    state.SetIterationTime(Seconds(start));
    if (!done) {
      state.SkipWithError(rig->error.c_str());
      break;
    }
  }
  StopClient();
  const std::size_t got = platform::hosts::FerrowItems(OSIF_TYPE_CONTACTS).size();
  if (got != kCards) state.SkipWithError(("the PC holds " + std::to_string(got) + " contacts").c_str());
  g_recorded = rig->exchanges;
  std::size_t bytes = 0;
  for (const auto& [put, answer] : g_recorded) bytes += put.size() + answer.size();
  state.counters["objects"] = kCards;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["messages"] = static_cast<double>(g_recorded.size());
}

void BM_ObexSameBytes(benchmark::State& state) {
  Rig* rig = TheRig(state);
  if (!rig) return;
  if (g_recorded.empty()) {
    state.SkipWithError("no session recorded");
    return;
  }
  Replayed().answers.clear();
  for (const auto& exchange : g_recorded) Replayed().answers.push_back(exchange.second);
  const BYTE target[] = {'S', 'Y', 'N', 'C', 'M', 'L', '-', 'S', 'Y', 'N', 'C'};
  const tOBEX_TARGET who{sizeof target, target};
  tOBEX_HANDLE server = 0;
  if (OBEX_ServerRegister(TRUE, &who, kScn, &kReplay, &server) != OBEX_SUCCESS) {
    state.SkipWithError("the plain server did not register");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool done = rig->SameBytes(g_recorded);
    state.SetIterationTime(Seconds(start));
    if (!done) {
      state.SkipWithError(rig->error.c_str());
      break;
    }
  }
  OBEX_ServerUnregister(server);
  state.counters["messages"] = static_cast<double>(g_recorded.size());
}

// The engine's control block over a store of kLogObjects contacts, without anchors.
bool OpenLogStore(benchmark::State& state) {
  if (!TheRig(state)) return false;
  platform::hosts::FerrowClear();
  for (int i = 0; i < kLogObjects; ++i)
    if (platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Card(i)).empty()) {
      state.SkipWithError("the stand-in could not be filled");
      return false;
    }
  if (!btsmlc_Init()) {
    state.SkipWithError("the client engine's control block");
    return false;
  }
  btsmlc_cb.folder = u"C:\\Sync";
  btsmlc_cb.cl_folder = u"C:\\Sync\\cfg";
  btsmlc_cb.device_id = "000272AABBCC";
  btsmlc_cb.data_types = 0x01;
  if (btsmlc_OpenOSIF(SYNC_STORE_PHONEBOOK) != OBEX_RSP_OK) {
    state.SkipWithError("the store did not open");
    return false;
  }
  btsmlc_cb.local_anchor = tSYNC_ANCHOR{};
  return true;
}
void CloseLogStore() {
  if (btsmlc_cb.change_log) sync_CloseStore(btsmlc_cb.change_log);
  btsmlc_cb.change_log = 0;
  btsmlc_CloseOSIF();
  sync_InitStores(BTSMLC_ENGINE);
}

void BM_ChangeLog(benchmark::State& state) {
  if (!OpenLogStore(state)) return;
  UINT32 lines = 0;
  for (auto _ : state) lines = btsmlc_BuildLocalChangeLog();
  CloseLogStore();
  if (lines != kLogObjects) state.SkipWithError(("the change log has " + std::to_string(lines) + " lines").c_str());
  state.counters["objects"] = lines;
}

void BM_StandInListing(benchmark::State& state) {
  if (!OpenLogStore(state)) return;
  DWORD count = 0;
  for (auto _ : state) {
    count = 0;
    DWORD id = 0;
    for (DWORD status = sync_OSIF<platform::hosts::OsifGetFirstId>("OSIF_GetFirstId", btsmlc_cb.osif, DWORD{255}, &id);
         status == platform::hosts::OSIF_OK;
         status = sync_OSIF<platform::hosts::OsifGetNextId>("OSIF_GetNextId", btsmlc_cb.osif, DWORD{255}, &id))
      ++count;
    benchmark::DoNotOptimize(id);
  }
  CloseLogStore();
  if (count != kLogObjects) state.SkipWithError(("the stand-in listed " + std::to_string(count)).c_str());
  state.counters["objects"] = count;
}

BENCHMARK(BM_SlowSession)->Name("syncml_client/slow_session_1000")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ObexSameBytes)->Name("syncml_client/obex_same_bytes")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ChangeLog)->Name("syncml_client/change_log_10000")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StandInListing)->Name("syncml_client/standin_list_10000")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
