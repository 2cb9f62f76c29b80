// A's SyncML server engine against Debian's SyncEvolution 2.0, the same contacts both ways:
//   slow_sync_into_syncevolution/N   machine A runs the shipped server with N contacts in its PIM
//                                    and no anchors for B; its client calls SYNC_Synchronize for
//                                    B, which is the OBEX/HTTP bridge
//                                    (tarnwell/sync/interop/syncml_http_bridge.py) behind
//                                    platform_radio_bridge offering the SyncML client record, and
//                                    SyncEvolution, started at the bridge's "package0", syncs its
//                                    empty file folder as the HTTP client. Timed from the call to
//                                    OnSynchronize; N cards must be in SyncEvolution's folder.
//   syncevolution_local_sync/1000    SyncEvolution's own sync of the same 1,000 cards from one
//                                    file folder into an empty one (syncURL=local://@bench, the
//                                    target config "target-config@bench" with the file backend).
// Compare the first row at 1,000 with the second, and the counter ms_per_object of the first row
// at 5,000 with that at 500 (a store that slows every object shows a ratio above 1);
// server_cpu_ms_per_object is the shipped server's own CPU time in the run, per object.
// Real processes on the real clock; every connection is to 127.0.0.1. Without SyncEvolution the
// rows are skipped with a message.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/com/apartment.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/radio/service/bridged_peers.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_commands.h"
#include "tarnwell/server/testing/server_process.h"
#include "tarnwell/server/testing/test_automation.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/server_machines.h"
#include "tests/scenarios/syncevolution_peer.h"

namespace {

namespace fs = std::filesystem;
using platform::hosts::OSIF_TYPE_CONTACTS;
using tarnwell::automation::testing::AskClient;

// A whole run of 5,000 contacts takes minutes.
constexpr unsigned kRunMs = 30 * 60 * 1000;
constexpr int kLocalContacts = 1000;

std::string Contact(int i) {
  const std::string n = std::to_string(i);
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person" + n + ";Given" + n + "\r\nFN:Given" + n + " Person" + n +
         "\r\nTEL;CELL:+44207946" + std::to_string(10000 + i) + "\r\nEMAIL;INTERNET:person" + n +
         "@example.org\r\nEND:VCARD\r\n";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t FilesIn(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++count;
  return count;
}

// The CPU seconds (user and system) a process of this host has used so far; 0 when unreadable.
double CpuSeconds(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name = text.rfind(')');  // the fields after the program's name, from the third
  if (name == std::string::npos) return 0;
  std::istringstream fields(text.substr(name + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stoull(field);  // utime, stime
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Why the rows cannot run here; empty when SyncEvolution is on the PATH.
std::string MissingPeer() {
  const char* path = getenv("PATH");
  for (std::string rest = path ? path : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (!dir.empty() && access((fs::path(dir) / "syncevolution").c_str(), X_OK) == 0) return "";
  }
  return "SyncEvolution is not installed (Debian's package syncevolution)";
}

// A fresh SyncEvolution home for one run; its folders' home, emptied.
fs::path FreshFolder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path);
  return path;
}

// SyncEvolution's configuration run, which must end with 0; false with its output in `error`.
bool Configure(const std::vector<std::string>& arguments, const fs::path& home, std::string* error) {
  if (syncml_interop::RunSyncEvolutionStatus(arguments, syncml_interop::SyncEvolutionEnvironment(home), error) == 0)
    return true;
  *error = "SyncEvolution's configuration failed: " + *error;
  return false;
}

// Machine A, the shipped server with `contacts` cards in its PIM, its client with the
// synchronisation object; B, the bridge to SyncEvolution. Made once per size for its repetitions.
struct BridgeRig {
  explicit BridgeRig(int size) : contacts(size) {}
  const int contacts;
  fs::path folder = platform::testing::MakeTempDir("syncml-server-bench");
  fs::path air = platform::testing::MakeTempDir("syncml-server-bench-air");
  platform::testing::TempMachine alpha;
  scenarios::GuardedServer server;
  syncml_interop::SyncMlHttpBridge bridge;
  platform::radio::bridged::InwardBridge inward;
  DWORD serverPid = 0;
  double serverCpu = 0;  // the server's CPU seconds in the last slow sync
  std::string error;

  bool Start() {
    setenv("PLATFORM_AIR", air.c_str(), 1);
    platform::SetMachineRoot(alpha.root());
    tarnwell::testing::UseTestClassTables();
    if (!scenarios::GuardedServer::Prepare(&error)) return false;
    for (int i = 0; i < contacts; ++i)
      if (platform::hosts::FerrowAddItem(OSIF_TYPE_CONTACTS, Contact(i)).empty()) return Fail("A's PIM not written");
    if (!server.Start(&error) || !server.StartSecurityClient(&error)) return false;
    serverPid = tarnwell::testing::StatusValue("ServerId").value_or(0);
    if (serverPid == 0 || CpuSeconds(serverPid) == 0) return Fail("the server's CPU time cannot be read");
    if (!syncml_interop::SetSyncApplication(OSIF_TYPE_CONTACTS)) return Fail("the synchronisation settings were not saved");
    if (!scenarios::CreateWithEvents(*server.gap, "sync", "Tarnwell.BTSYNCApi"))
      return Fail("no Tarnwell.BTSYNCApi: " + server.gap->Describe());
    if (!bridge.Start(folder / "messages")) return Fail("the OBEX/HTTP bridge did not start");
    inward = platform::radio::bridged::StartInwardBridge("syncml", static_cast<std::uint16_t>(bridge.obexPort()),
                                                         &error);
    return inward.process != nullptr;
  }
  bool Fail(const std::string& message) {
    error = message;
    return false;
  }

  // One slow sync into an empty SyncEvolution folder: the seconds from SYNC_Synchronize to
  // OnSynchronize; nothing (with `error`) when it failed or moved the wrong number of cards.
  std::optional<double> SlowSync() {
    // A forgets B's anchors; SyncEvolution starts with a new configuration and an empty folder.
    std::error_code ec;
    fs::remove_all(alpha.root() / "drive_c" / "Sync" / "server", ec);
    const fs::path home = FreshFolder(folder / "home");
    const fs::path cards = FreshFolder(folder / "pb");
    FreshFolder(folder / "messages");
    if (!Configure({"-c", "-l", "SyncEvolution", "-y",
                    "syncURL=http://127.0.0.1:" + std::to_string(bridge.httpPort()) + "/sync", "-y",
                    "username=phoneuser", "-y", "password=secret", "-y", "keyring=no", "-y", "SyncMLVersion=1.1", "-y",
                    "RetryInterval=0", "-y", "preventSlowSync=0", "-z", "backend=file", "-z", "sync=two-way", "-z",
                    "databaseFormat=text/x-vcard", "-z", "database=file://" + cards.string(), "-z", "uri=Contacts",
                    "phone", "addressbook"},
                   home, &error))
      return std::nullopt;

    const double cpuBefore = CpuSeconds(serverPid);
    const auto start = std::chrono::steady_clock::now();
    const auto accepted =
        AskClient(*server.gap,
                  "call sync SYNC_Synchronize " + scenarios::HexBytes(inward.address) + " " +
                      scenarios::ClassGuidHex(0x1104) + " \"PIM Item Synchronization\"",
                  "sync.SYNC_Synchronize=");
    if (accepted != "0x00000000") {
      Fail("SYNC_Synchronize answered " + accepted.value_or("nothing") + ": " + server.gap->Describe());
      return std::nullopt;
    }
    if (bridge.Event("package0 ", server.gap.get()).empty()) {
      Fail("no package 0 at the bridge: " + bridge.process()->Describe());
      return std::nullopt;
    }
    std::string described;
    const int status = syncml_interop::RunSyncEvolutionStatus(
        {"phone", "addressbook"},
        syncml_interop::SyncEvolutionEnvironment(home, {{"LD_PRELOAD", CURL_CALLBACKS_SHIM}}), &described, kRunMs);
    const auto ended = server.gap->WaitLine("event sync.OnSynchronize=", status == 0 ? kRunMs : 60000);
    const double seconds = SecondsSince(start);
    serverCpu = CpuSeconds(serverPid) - cpuBefore;
    if (status != 0) {
      Fail("SyncEvolution ended with " + std::to_string(status) + ": " + described);
      return std::nullopt;
    }
    if (!ended || scenarios::EventArgs(*ended).back() != "0") {
      Fail("OnSynchronize: " + ended.value_or("none") + " " + server.gap->Describe());
      return std::nullopt;
    }
    if (const std::size_t got = FilesIn(cards); got != static_cast<std::size_t>(contacts)) {
      Fail("SyncEvolution's folder holds " + std::to_string(got) + " cards");
      return std::nullopt;
    }
    return seconds;
  }

  ~BridgeRig() {
    bridge.Stop();
    inward.process.reset();
    platform::SetMachineRoot(alpha.root());
    std::string ignored;
    if (!server.Stop(&ignored)) server.Abandon();
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::remove_all(air, ec);
  }
};

// The rig of the size asked for: the last one made, or a new one in its place; null (the
// benchmark skipped) when it could not start.
BridgeRig* RigFor(benchmark::State& state, int contacts) {
  static std::unique_ptr<BridgeRig> rig;
  static std::string failure;
  static int failedSize = 0;
  if (rig && rig->contacts == contacts) return rig.get();
  if (failedSize == contacts) {
    state.SkipWithError(failure.c_str());
    return nullptr;
  }
  rig.reset();
  auto made = std::make_unique<BridgeRig>(contacts);
  if (!made->Start()) {
    failure = "machine A and the bridge did not come up: " + made->error;
    failedSize = contacts;
    state.SkipWithError(failure.c_str());
    return nullptr;
  }
  static bool endAtExit = false;
  if (!endAtExit) std::atexit([] { rig.reset(); });  // ended before the statics it uses
  endAtExit = true;
  rig = std::move(made);
  return rig.get();
}

void ReportPerObject(benchmark::State& state, double seconds, int objects) {
  state.counters["objects"] = objects;
  state.counters["ms_per_object"] = seconds * 1000.0 / static_cast<double>(state.iterations() * objects);
}

void BM_SlowSyncIntoSyncEvolution(benchmark::State& state) {
  if (const std::string missing = MissingPeer(); !missing.empty()) return state.SkipWithError(missing.c_str());
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return state.SkipWithError("no COM apartment");
  const int contacts = static_cast<int>(state.range(0));
  double total = 0, serverCpu = 0;
  if (BridgeRig* rig = RigFor(state, contacts)) {
    for (auto _ : state) {
      const std::optional<double> seconds = rig->SlowSync();
      if (!seconds) {
        state.SkipWithError(rig->error.c_str());
        break;
      }
      state.SetIterationTime(*seconds);
      total += *seconds;
      serverCpu += rig->serverCpu;
    }
    if (!state.error_occurred()) {
      ReportPerObject(state, total, contacts);
      // The engine's own share, apart from SyncEvolution's and the bridges'.
      state.counters["server_cpu_ms_per_object"] =
          serverCpu * 1000.0 / static_cast<double>(state.iterations() * contacts);
    }
  }
  CoUninitialize();
}

// SyncEvolution alone: its originating config "local" on a folder of the cards, its target config
// on an empty folder; one slow sync, to its end.
void BM_SyncEvolutionLocalSync(benchmark::State& state) {
  if (const std::string missing = MissingPeer(); !missing.empty()) return state.SkipWithError(missing.c_str());
  const fs::path folder = platform::testing::MakeTempDir("syncevolution-local-bench");
  const fs::path source = FreshFolder(folder / "source");
  for (int i = 0; i < kLocalContacts; ++i)
    std::ofstream(source / std::to_string(i), std::ios::binary) << Contact(i);
  std::string error;
  double total = 0;
  for (auto _ : state) {
    const fs::path home = FreshFolder(folder / "home");
    const fs::path target = FreshFolder(folder / "target");
    const std::vector<std::string> common{"-y", "keyring=no", "-y", "preventSlowSync=0", "-z", "backend=file", "-z",
                                          "databaseFormat=text/x-vcard"};
    std::vector<std::string> targetConfig{"-c", "--template", "none", "-z", "database=file://" + target.string()};
    std::vector<std::string> localConfig{"-c", "-y", "syncURL=local://@bench", "-y", "PeerIsClient=1", "-z",
                                         "sync=two-way", "-z", "database=file://" + source.string()};
    targetConfig.insert(targetConfig.end(), common.begin(), common.end());
    localConfig.insert(localConfig.end(), common.begin(), common.end());
    targetConfig.insert(targetConfig.end(), {"target-config@bench", "addressbook"});
    localConfig.insert(localConfig.end(), {"local", "addressbook"});
    if (!Configure(targetConfig, home, &error) || !Configure(localConfig, home, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = syncml_interop::RunSyncEvolutionStatus(
        {"local", "addressbook"}, syncml_interop::SyncEvolutionEnvironment(home), &error, kRunMs);
    const double seconds = SecondsSince(start);
    if (status != 0) {
      state.SkipWithError(("SyncEvolution's local sync ended with " + std::to_string(status) + ": " + error).c_str());
      break;
    }
    if (const std::size_t got = FilesIn(target); got != static_cast<std::size_t>(kLocalContacts)) {
      state.SkipWithError(("the target folder holds " + std::to_string(got) + " cards").c_str());
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  if (!state.error_occurred()) ReportPerObject(state, total, kLocalContacts);
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Medians of five repetitions of one run each; 5,000 contacts three times (each run takes minutes).
const bool kRegistered = [] {
  const auto row = [](const char* name, void (*run)(benchmark::State&), int contacts, int repetitions) {
    benchmark::RegisterBenchmark(name, run)
        ->Arg(contacts)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->DisplayAggregatesOnly(true);
  };
  row("syncml_server/slow_sync_into_syncevolution", BM_SlowSyncIntoSyncEvolution, 1000, 5);
  row("syncml_server/syncevolution_local_sync", BM_SyncEvolutionLocalSync, kLocalContacts, 5);
  row("syncml_server/slow_sync_into_syncevolution", BM_SlowSyncIntoSyncEvolution, 500, 5);
  row("syncml_server/slow_sync_into_syncevolution", BM_SlowSyncIntoSyncEvolution, 5000, 3);
  return true;
}();

}  // namespace
