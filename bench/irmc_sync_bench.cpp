// IrMC synchronisation between two machines of one air. Machine B is the phone: irmc_host, its
// own stack with the IrMC server, over a PIM (the object-store stand-in) of 2,000 contacts. This
// process is machine A: its own stack with the sync engine that the PC drives, over A's PIM.
//   slow_sync   A's PIM and its sync tables emptied, then one synchronisation of the phone book:
//               B's 2,000 contacts arrive in A's PIM.
//   obex_get    On the same link pair, the same store bytes alone: CONNECT to IRMC-SYNC, a GET of
//               telecom/pb.vcf to its end, DISCONNECT.
//   fast_sync   After a slow sync, 20 of A's contacts changed, then one synchronisation that
//               moves only those 20 to B.
// Compare slow_sync with obex_get and fast_sync with slow_sync (the medians of the repetitions).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/radio_pair.h"
#include "platform/base/machine.h"
#include "platform/files/path_map.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/testing/child_process.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"
#include "tarnwell/stack/obex/testing/peer_stack.h"
#include "tarnwell/sync/irmc/irmc_engines.h"

namespace {

using namespace tarnwell;
using platform::hosts::OSIF_TYPE_CONTACTS;
using platform::testing::ChildProcess;

constexpr int kContacts = 2000;
constexpr int kChanged = 20;
constexpr int kBravo = 0, kAlpha = 1;
constexpr auto kWait = std::chrono::minutes(10);
constexpr tSYNC_ERROR kNoEnd = 0xFF;  // no end reported in time

std::string Contact(int i, const std::string& tel) {
  const std::string n = std::to_string(i);
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person" + n + ";Given" + n + "\r\nFN:Given" + n + " Person" + n +
         "\r\nTEL;CELL:" + tel + "\r\nEMAIL;INTERNET:person" + n + "@example.org\r\nEND:VCARD\r\n";
}

// The end of one synchronisation, as the engine's close callback reports it.
struct Ending {
  std::mutex lock;
  std::condition_variable changed;
  bool closed = false;
  tSYNC_ERROR error = 0;
  UINT32 total = 0;  // the last progress report's objects to do
};
Ending& End() {
  static Ending* ending = new Ending;  // lives for the process
  return *ending;
}
void OnOpen(tSYNC_ERROR, PORT_HANDLE) {}
void OnProgress(tSYNC_STORE_TYPE, UINT32, UINT32 total, tSYNC_ERROR) {
  std::lock_guard guard(End().lock);
  End().total = total;
}
void OnClose(tSYNC_ERROR error) {
  std::lock_guard guard(End().lock);
  End().closed = true;
  End().error = error;
  End().changed.notify_all();
}

// B's phone and A's stack, made on first use for the whole run.
struct Rig {
  std::unique_ptr<ChildProcess> phone;
  obex_testing::PeerStack stack;
  BYTE phoneAddress[6] = {};
  BYTE channel = 0;
  tOBEX_HANDLE client = 0;
  std::string error;

  bool Start() {
    tarnwell::interop::RadioMachines& machines = bench::Pair(&error);
    if (!error.empty()) return false;
    platform::hosts::RegisterFerrowLibrary();
    platform::SetMachineRoot(machines.root(kBravo));
    platform::hosts::FerrowClear();
    for (int i = 0; i < kContacts; ++i) {
      if (platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact(i, "+44207946" + std::to_string(10000 + i)))
              .empty())
        return Fail("B's PIM could not be written");
    }
    phone = ChildProcess::Start({IRMC_HOST_PATH, "--root", machines.root(kBravo).string(), "--types", "0x01"},
                                {.environment = machines.Environment(kBravo)}, &error);
    if (!phone) return false;
    const auto ready = phone->WaitLine("ready ", 60000);
    if (!ready) return Fail("irmc_host: " + phone->Describe());
    channel = static_cast<BYTE>(std::stoul(*ready));
    const std::string address = ready->substr(ready->find(' ') + 1);
    for (int i = 0; i < 6; ++i) phoneAddress[i] = static_cast<BYTE>(std::stoul(address.substr(i * 3, 2), nullptr, 16));

    platform::SetMachineRoot(machines.root(kAlpha));
    platform::hosts::FerrowClear();
    if (!stack.Start(false)) return Fail("A's stack did not start");
    if (OBEX_ClientRegister(TRUE, obex_testing::ClientCallbacks(), &client) != OBEX_SUCCESS)
      return Fail("no OBEX client on A");
    return true;
  }
  bool Fail(const std::string& message) {
    error = message;
    return false;
  }

  // A's PIM and its synchronisation folders emptied: the next synchronisation is slow.
  static void Forget() {
    platform::hosts::FerrowClear();
    platform::files::HostPath sync;
    if (platform::files::ResolvePath(u"C:\\Sync", platform::files::PathUse::kFile, &sync) == ERROR_SUCCESS) {
      std::error_code ec;
      std::filesystem::remove_all(sync.host, ec);
    }
    btCreateFolder(u"C:\\Sync", nullptr);
    btCreateFolder(u"C:\\Sync\\work", nullptr);
  }

  // One synchronisation of the phone book with B, to its end; the engine's error.
  tSYNC_ERROR Synchronize() {
    {
      std::lock_guard guard(End().lock);
      End().closed = false;
      End().total = 0;
    }
    const tSYNC_ERROR started = SYNC_StartServer(20, channel, u"C:\\Sync\\work", u"C:\\Sync", phoneAddress, 0x01,
                                                 OnOpen, OnClose, OnProgress, nullptr, nullptr, nullptr, 0, nullptr);
    if (started != 0) return started;
    std::unique_lock guard(End().lock);
    if (!End().changed.wait_for(guard, kWait, [] { return End().closed; })) return kNoEnd;
    return End().error;
  }

  // The next answer of A's OBEX client profile to a request sent with `send`; nothing when none.
  template <class Send>
  static std::optional<obex_testing::Seen> Ask(Send send) {
    const std::size_t before = obex_testing::ClientSeen().size();
    if (send() != OBEX_SUCCESS || !obex_testing::WaitClientSeen(before, kWait)) return std::nullopt;
    return obex_testing::ClientSeen()[before];
  }

  // CONNECT to IRMC-SYNC, GET of the whole phone book, DISCONNECT; the body's size, 0 on failure.
  std::size_t GetStore() {
    obex_testing::ClearSeen();
    tOBEX_HEADERS* target = OBEX_AllocHeaders();
    target->flags |= OBEX_HF_TARGET;
    target->target_count = 1;
    target->target[0].len = 9;
    target->target[0].p_value = obex_testing::GkiBytes(obex_testing::Bytes{'I', 'R', 'M', 'C', '-', 'S', 'Y', 'N', 'C'});
    tOBEX_HANDLE session = 0;
    const auto opened = Ask([&] { return OBEX_OpenReq(client, channel, phoneAddress, 65535, target, &session); });
    if (!opened || opened->rsp != OBEX_RSP_OK) return 0;
    std::size_t size = 0;
    tOBEX_HEADERS* get = obex_testing::GetHeaders(u"telecom/pb.vcf");
    for (;;) {
      const auto answer = Ask([&] { return OBEX_GetReq(client, session, TRUE, get); });
      get = nullptr;
      if (!answer || answer->what != "get") return 0;
      size += answer->body.size();
      if (answer->rsp == OBEX_RSP_OK) break;
      if (answer->rsp != OBEX_RSP_CONTINUE) return 0;
      obex_testing::ClearSeen();
    }
    const auto closed = Ask([&] { return OBEX_CloseReq(client, session, nullptr); });
    return closed ? size : 0;
  }
};

Rig* TheRig(benchmark::State& state) {
  static Rig* rig = nullptr;
  static std::string failure;
  if (!rig && failure.empty()) {
    auto made = std::make_unique<Rig>();
    if (made->Start()) {
      rig = made.release();  // lives for the run: its stack and phone serve every benchmark
      // Ended before the radio machines that were made after it.
      std::atexit([] {
        OBEX_ClientUnregister(rig->client);
        rig->phone.reset();
        rig->stack.Stop();
      });
    } else {
      failure = made->error;
    }
  }
  if (!rig) state.SkipWithError(failure.c_str());
  return rig;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One synchronisation, timed as the iteration's; false (the benchmark skipped) when it failed.
bool TimedSync(benchmark::State& state, Rig& rig, const char* what) {
  const auto start = std::chrono::steady_clock::now();
  const tSYNC_ERROR error = rig.Synchronize();
  state.SetIterationTime(Seconds(start));
  if (error != 0) state.SkipWithError((std::string(what) + " ended with " + std::to_string(error)).c_str());
  return error == 0;
}

void BM_SlowSync(benchmark::State& state) {
  Rig* rig = TheRig(state);
  if (!rig) return;
  for (auto _ : state) {
    Rig::Forget();
    if (!TimedSync(state, *rig, "slow sync")) return;
  }
  const std::size_t got = platform::hosts::FerrowItems(OSIF_TYPE_CONTACTS).size();
  if (got != kContacts) state.SkipWithError(("A holds " + std::to_string(got) + " contacts").c_str());
  state.counters["objects"] = kContacts;
}

void BM_ObexGet(benchmark::State& state) {
  Rig* rig = TheRig(state);
  if (!rig) return;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    size = rig->GetStore();
    state.SetIterationTime(Seconds(start));
    if (size == 0) {
      state.SkipWithError("the GET of the phone book failed");
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_FastSync(benchmark::State& state) {
  Rig* rig = TheRig(state);
  if (!rig) return;
  Rig::Forget();
  if (const tSYNC_ERROR error = rig->Synchronize(); error != 0) {
    state.SkipWithError(("the first slow sync ended with " + std::to_string(error)).c_str());
    return;
  }
  static int round = 0;  // a new number in every round of every repetition
  for (auto _ : state) {
    ++round;
    // The first contacts (ids 1 to 20 after the slow sync into the empty PIM) get a new number.
    const std::vector<std::string> texts = platform::hosts::FerrowItems(OSIF_TYPE_CONTACTS);
    for (DWORD item = 1; item <= kChanged && item <= texts.size(); ++item) {
      std::string text = texts[item - 1];
      const std::size_t tel = text.find("TEL;CELL:");
      const std::size_t end = tel == std::string::npos ? tel : text.find("\r\n", tel);
      if (end == std::string::npos ||
          !platform::hosts::FerrowModifyItem(OSIF_TYPE_CONTACTS, item,
                                             text.replace(tel, end - tel, "TEL;CELL:+4411" + std::to_string(round)))) {
        state.SkipWithError("A's contact could not be changed");
        return;
      }
    }
    if (!TimedSync(state, *rig, "fast sync")) return;
  }
  state.counters["objects"] = kChanged;
  std::lock_guard guard(End().lock);
  state.counters["moved"] = End().total;  // the objects the last run went through
}

BENCHMARK(BM_SlowSync)->Name("irmc/slow_sync_2000")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ObexGet)->Name("irmc/obex_get_2000")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FastSync)->Name("irmc/fast_sync_20")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
