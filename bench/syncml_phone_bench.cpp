// A slow SyncML session of 1,000 cards over the radio: the PC (machine B of bench/server_pair.h)
// runs the shipped server with its synchronisation service, whose SyncML client engine is the
// OBEX server of the session; its PIM (the object-store stand-in) and its SyncML session files
// are emptied before each repetition. The phone is obex_request_peer (Debian's libopenobex, a
// process of its own) on a bridge machine whose TCP side becomes an RFCOMM link; it replays the
// messages Debian's SyncEvolution 2.0 sent in such a session, recorded from its own log
// (tarnwell/sync/interop/fixtures/README.md): the notification, then its 31 messages in WBXML
// 1.2, each PUT followed by a GET of the engine's answer, the last (the Map's acknowledgement)
// by none.
//   engine  the session against the PC's SyncML client, from the CONNECT's answer to the last
//           PUT's answer
//   obex    the same bytes, PUT and GET in the same order, by name, from a phone of the same kind
//           to obex_peer's server (the stack server's OBEX engine alone) on machine A, the other
//           machine of the pair, which serves the engine's answers back: the transport's share.
//           It runs on A because a second stack on the PC's radio takes over the PC's incoming
//           RFCOMM links, and the PC's own server hears none again even once it has ended.
// Each iteration runs both, one after the other, so that both see the same machine load; the
// counters give the medians of each (milliseconds), their ratio, and the load average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/obex_peer_put.h"
#include "bench/server_pair.h"
#include "platform/base/machine.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/testing/child_process.h"
#include "tarnwell/automation/client/client_commands.h"
#include "tarnwell/config/service_cfg.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/record_channel.h"

namespace {

namespace fs = std::filesystem;
using bench::kAlpha;
using bench::kBravo;
using platform::testing::ChildProcess;
using platform::testing::kTransferMs;

constexpr std::size_t kCards = 1000;
constexpr char kNotification[] = "application/vnd.syncml.ds.notification";
constexpr char kWbxml[] = "application/vnd.syncml+wbxml";
constexpr char kPacketSize[] = "32767";  // what SyncEvolution asks for
constexpr char kConnect[] = "connect 46:x:53594e434d4c2d53594e43";  // Target "SYNCML-SYNC"

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// SyncEvolution's session: its notification, then its messages in the order it sent them.
struct Recording {
  std::string notification;
  std::vector<std::string> messages;

  bool Read(std::string* error) {
    const fs::path folder = SYNCML_FIXTURES;
    notification = ReadBytes(folder / "notification12_contacts.bin");
    for (int n = 1;; ++n) {
      char name[40];
      std::snprintf(name, sizeof name, "slow1000_phone_%02d.wbxml", n);
      if (!fs::exists(folder / name)) break;
      messages.push_back(ReadBytes(folder / name));
    }
    if (notification.empty() || messages.size() < 3) {
      *error = "SyncEvolution's recorded session is missing from " + folder.string();
      return false;
    }
    return true;
  }
};

// obex_request_peer on one of the bridge's TCP ports, its requests' files in `folder`.
class Phone {
 public:
  Phone(const fs::path& folder, std::uint16_t port, std::string* error) : folder_(folder) {
    peer_ = ChildProcess::Start({OBEX_REQUEST_PEER, std::to_string(port), kPacketSize}, {.folder = folder}, error);
    if (peer_ && !peer_->WaitLine("ready", kTransferMs)) {
      *error = "the phone did not connect: " + peer_->Describe();
      peer_.reset();
    }
  }
  ~Phone() {
    if (!peer_) return;
    peer_->WriteLine("quit");
    peer_->WaitExit(kTransferMs);
  }
  bool ok() const { return peer_ != nullptr; }

  // The request's answer; false (with the phone's output) unless it is 0x20.
  bool Ask(const std::string& request, std::string* error) {
    const std::string name = request.substr(0, request.find(' '));
    const auto answer =
        peer_->WriteLine(request) ? peer_->WaitLine(name + " ", kTransferMs) : std::optional<std::string>();
    if (answer && answer->rfind("rsp=0x20", 0) == 0) return true;
    *error = request + " answered " + answer.value_or("nothing") + ": " + peer_->Describe();
    return false;
  }

 private:
  fs::path folder_;
  std::unique_ptr<ChildProcess> peer_;
};

// The body files of the session's requests in the phone's folder: "put0" the notification, "putN"
// the N-th message; the answers the engine gave land in "answerN" (and are served from there by
// the plain server, answer 0 being package 1).
std::string PutName(std::size_t n) { return "put" + std::to_string(n); }
std::string AnswerName(std::size_t n) { return "answer" + std::to_string(n); }

struct PcAndPhone : bench::ServerPair {
  Recording recording;
  fs::path phoneFolder = platform::testing::MakeTempDir("syncml-phone-bench");
  std::uint8_t syncChannel = 0;

  fs::path SyncFolder() const { return machine[kBravo].root() / "drive_c" / "Sync"; }

  bool Start(std::string* error) {
    if (!recording.Read(error)) return false;
    const auto serveSync = [this](std::string* failure) {
      tarnwell::CBTSYNCServiceCfg cfg;
      if (cfg.Read() != ERROR_SUCCESS) {
        *failure = "no synchronisation service settings on the PC";
        return false;
      }
      cfg.m_auto = 1;
      cfg.m_localStoreDirectory = "C:\\Sync\\";
      cfg.m_syncBusinessCards = 1;
      cfg.m_syncCalendarItems = cfg.m_syncNotes = cfg.m_syncEmailMessages = 0;
      cfg.m_authentication = cfg.m_encryption = 0;
      if (cfg.Save() != ERROR_SUCCESS ||
          tarnwell::automation::testing::AskClient(*server[kBravo].gap, "call btm ResetConfiguration",
                                                   "btm.ResetConfiguration=") != "0x00000000") {
        *failure = "the PC's synchronisation service was not set up";
        return false;
      }
      return true;
    };
    if (!ServerPair::Start("Sync", serveSync, error)) return false;
    syncChannel = SyncMlClientChannel();
    if (syncChannel == 0) {
      *error = "no SyncML client record on the PC";
      return false;
    }
    std::vector<std::string> files{recording.notification};
    files.insert(files.end(), recording.messages.begin(), recording.messages.end());
    for (std::size_t n = 0; n < files.size(); ++n) std::ofstream(phoneFolder / PutName(n), std::ios::binary) << files[n];
    return true;
  }

  // The channel of the PC's SyncML client record, as A's radio finds it; 0 when none.
  std::uint8_t SyncMlClientChannel() {
    const std::array<std::uint8_t, 16> record = {0, 0, 0, 2, 0, 0, 0x10, 0, 0x80, 0, 0, 2, 0xEE, 0, 0, 2};
    return scenarios::RecordChannel(*server[kAlpha].radio, server[kBravo].address,
                                    *platform::radio::sdp::Uuid::FromBytes(record), kTransferMs);
  }

  // The phone on its radio (a bridge machine whose TCP port leads to the channel of machine
  // `m`), connected to the SyncML target; null (with a message) when it could not be.
  std::unique_ptr<Phone> Connect(scenarios::Bridge& bridge, int m, std::uint8_t channel, std::string* error) {
    bridge = scenarios::StartBridge(server[m].address, "Phone", {channel}, "", std::nullopt, error);
    if (!bridge.process) return nullptr;
    auto phone = std::make_unique<Phone>(phoneFolder, bridge.tcp[0], error);
    if (!phone->ok() || !phone->Ask(kConnect, error)) return nullptr;
    return phone;
  }

  // The PC's PIM and SyncML session files gone: the next session is a first, slow one.
  void EmptyPc() {
    platform::SetMachineRoot(machine[kBravo].root());
    platform::hosts::FerrowClear();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(SyncFolder() / "client_SyncML", ec)) fs::remove_all(entry.path(), ec);
    platform::SetMachineRoot(machine[kAlpha].root());
  }
  std::size_t PcCards() {
    platform::SetMachineRoot(machine[kBravo].root());
    const std::size_t cards = platform::hosts::FerrowItems(platform::hosts::OSIF_TYPE_CONTACTS).size();
    platform::SetMachineRoot(machine[kAlpha].root());
    return cards;
  }

  // The seconds of the recorded session against the SyncML client, the engine's answers kept for
  // the plain server; nothing (with a message) when a request failed.
  std::optional<double> EngineSession(std::string* error) {
    scenarios::Bridge bridge;
    std::unique_ptr<Phone> connected = Connect(bridge, kBravo, syncChannel, error);
    if (!connected) return std::nullopt;
    Phone& phone = *connected;
    const auto start = std::chrono::steady_clock::now();
    if (!phone.Ask(std::string("put 42:s:") + kNotification + " body=" + PutName(0), error)) return std::nullopt;
    const std::string get = std::string("get 42:s:") + kWbxml + " out=";
    if (!phone.Ask(get + AnswerName(0), error)) return std::nullopt;
    const std::size_t count = recording.messages.size();
    for (std::size_t n = 1; n <= count; ++n) {
      if (!phone.Ask(std::string("put 42:s:") + kWbxml + " body=" + PutName(n), error)) return std::nullopt;
      if (n < count && !phone.Ask(get + AnswerName(n), error)) return std::nullopt;
    }
    const double seconds = bench::SecondsSince(start);
    if (!phone.Ask("disconnect", error)) return std::nullopt;
    return seconds;
  }

  // The seconds of the same bytes PUT and GET, by name, on the plain server.
  std::optional<double> PlainSession(std::string* error) {
    const tarnwell::interop::ObexPeerServer plain =
        tarnwell::interop::StartObexPeerServer(Environment(kAlpha), phoneFolder, error);
    if (!plain.process) return std::nullopt;
    scenarios::Bridge bridge;
    std::unique_ptr<Phone> connected = Connect(bridge, kAlpha, plain.channel, error);
    if (!connected) return std::nullopt;
    Phone& phone = *connected;
    const auto start = std::chrono::steady_clock::now();
    const std::size_t count = recording.messages.size();
    for (std::size_t n = 0; n <= count; ++n) {
      const std::string type = n == 0 ? kNotification : kWbxml;
      if (!phone.Ask("put 01:s:sent" + std::to_string(n) + " 42:s:" + type + " body=" + PutName(n), error))
        return std::nullopt;
      if (n < count &&
          !phone.Ask("get 01:s:" + AnswerName(n) + " 42:s:" + kWbxml + " out=" + AnswerName(n) + ".plain", error))
        return std::nullopt;
    }
    const double seconds = bench::SecondsSince(start);
    if (!phone.Ask("disconnect", error)) return std::nullopt;
    std::error_code ec;
    for (std::size_t n = 0; n < count; ++n)
      if (fs::file_size(phoneFolder / (AnswerName(n) + ".plain"), ec) != fs::file_size(phoneFolder / AnswerName(n), ec)) {
        *error = "the plain server did not serve the engine's answer " + std::to_string(n);
        return std::nullopt;
      }
    return seconds;
  }

  ~PcAndPhone() {
    std::error_code ec;
    fs::remove_all(phoneFolder, ec);
  }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double LoadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

void BM_SlowSessionAgainstObex(benchmark::State& state) {
  std::string error;
  PcAndPhone pair;
  if (!pair.Start(&error)) return state.SkipWithError(error.c_str());
  std::vector<double> engine, plain, load;
  std::size_t bytes = 0;
  for (auto _ : state) {
    pair.EmptyPc();
    load.push_back(LoadAverage());
    const auto session = pair.EngineSession(&error);
    if (!session) return state.SkipWithError(error.c_str());
    const std::size_t cards = pair.PcCards();
    if (cards != kCards) return state.SkipWithError(("the PC holds " + std::to_string(cards) + " cards").c_str());
    const auto same = pair.PlainSession(&error);
    if (!same) return state.SkipWithError(error.c_str());
    engine.push_back(*session);
    plain.push_back(*same);
    state.SetIterationTime(*session);
  }
  std::error_code ec;
  for (std::size_t n = 0; n <= pair.recording.messages.size(); ++n)
    bytes += fs::file_size(pair.phoneFolder / PutName(n), ec) + fs::file_size(pair.phoneFolder / AnswerName(n), ec);
  state.counters["engine_ms"] = Median(engine) * 1000;
  state.counters["obex_ms"] = Median(plain) * 1000;
  state.counters["engine/obex"] = Median(engine) / Median(plain);
  state.counters["messages"] = static_cast<double>(pair.recording.messages.size() + 1);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["load1"] = Median(load);
}
BENCHMARK(BM_SlowSessionAgainstObex)
    ->Name("syncml_phone/slow_session_1000_over_radio")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
