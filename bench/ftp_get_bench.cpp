// A 50 MB file got from machine B's file transfer service by machine A's FTP client, each machine
// running the shipped server over its own stack (bench/server_pair.h): A's automation client calls
// Tarnwell.BTFTPApi's FTP_GetFile in a session open to B and waits for OnGet, B's security client
// says yes to its server's question, and A writes the file. Against it, in the same iteration and
// between the same two machines, the stack server's OBEX engine alone: obex_peer's client on A GETs
// the same file from obex_peer's server on B, which reads it from the same folder. The FTP GET is
// timed from the call to OnGet (the request, the question, the file read, the packets and the
// file written); the engine's from its request's arrival at the server (the server reads the
// whole file then) to its final answer at the client, the object kept in memory. The counter
// "ftp/get" is the ratio of the two times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/obex_peer_put.h"
#include "bench/server_pair.h"
#include "platform/base/clock.h"
#include "platform/testing/child_process.h"
#include "tarnwell/automation/client/client_commands.h"
#include "tarnwell/config/service_cfg.h"
#include "tests/scenarios/application_records.h"
#include "tests/scenarios/object_push_requests.h"

namespace {

using bench::kAlpha;
using bench::kBravo;
using platform::testing::ChildProcess;
using platform::testing::kTransferMs;
using tarnwell::automation::testing::AskClient;
using tarnwell::interop::ObexPeerServer;

constexpr std::size_t kObject = 50 * 1000 * 1000;
constexpr const char* kName = "big.bin";

// The two machines, B serving C:\Share (with the file) without authentication, A's client with a
// file transfer object whose events are advised and a session open to B.
struct Machines : bench::ServerPair {
  std::string handle;

  std::filesystem::path Share() const { return machine[kBravo].root() / "drive_c" / "Share"; }
  std::filesystem::path Got() const { return machine[kAlpha].root() / "drive_c" / "Got"; }

  bool Start(std::string* error) {
    const auto serveShare = [this](std::string* failure) {
      std::filesystem::create_directories(Share());
      std::vector<char> bytes(kObject);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
      std::ofstream(Share() / kName, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      tarnwell::CBTFTPServiceCfg cfg;
      if (cfg.Read() != ERROR_SUCCESS) {
        *failure = "no file transfer service settings on B";
        return false;
      }
      cfg.m_root = "C:\\Share";
      cfg.m_authentication = 0;
      cfg.m_encryption = 0;
      if (cfg.Save() != ERROR_SUCCESS ||
          AskClient(*server[kBravo].gap, "call btm ResetConfiguration", "btm.ResetConfiguration=") != "0x00000000") {
        *failure = "B's file transfer service was not set up";
        return false;
      }
      return true;
    };
    if (!ServerPair::Start("FTP", serveShare, error)) return false;
    std::filesystem::create_directories(Got());
    if (!scenarios::EnsureFileTransferApplication()) {  // A's file transfer client application
      *error = "no file transfer application on A";
      return false;
    }
    ChildProcess& client = *server[kAlpha].gap;
    if (AskClient(client, "create ftp Tarnwell.BTFTPApi", "created ftp=") != "0x00000000" ||
        AskClient(client, "advise ftp", "advised ftp=").value_or("").empty()) {
      *error = "no file transfer object on A: " + client.Describe();
      return false;
    }
    const std::string opening =
        AskClient(client,
                  "call ftp FTP_ClientOpen " + scenarios::HexBytes(server[kBravo].address) + " " +
                      scenarios::ClassGuidHex(0x1106) + " \"FTP\" &0",
                  "ftp.FTP_ClientOpen=")
            .value_or("");
    const auto opened = client.WaitLine("event ftp.OnOpen=", kTransferMs);
    if (opening.rfind("0x00000000 out4=", 0) != 0 || !opened || scenarios::LastField(*opened) != "0") {
      *error = "no session to B: " + opening + " " + opened.value_or("no OnOpen") + "\n" + client.Describe();
      return false;
    }
    handle = opening.substr(16);
    return true;
  }

  // The seconds of one GET, call to OnGet, with the file whole on A (and removed again); nothing
  // (with a message) when it failed.
  std::optional<double> FtpGet(std::string* error) {
    ChildProcess& client = *server[kAlpha].gap;
    const auto start = std::chrono::steady_clock::now();
    const auto called = AskClient(client, "call ftp FTP_GetFile " + handle + " \"" + kName + "\" \"C:\\Got\"",
                                  "ftp.FTP_GetFile=");
    const auto got = called == "0x00000000" ? client.WaitLine("event ftp.OnGet=", kTransferMs) : std::nullopt;
    const double seconds = bench::SecondsSince(start);
    std::error_code ec;
    if (!got || scenarios::LastField(*got) != "0" || std::filesystem::file_size(Got() / kName, ec) != kObject) {
      *error = "the GET failed: " + called.value_or("no answer") + " " + got.value_or("no OnGet") + "\n" +
               client.Describe();
      return std::nullopt;
    }
    std::filesystem::remove(Got() / kName, ec);
    return seconds;
  }

  // The milliseconds of the engine's GET of the file from the server on B; nothing (with a
  // message) when it failed.
  std::optional<std::uint64_t> EngineGet(const ObexPeerServer& peer, std::string* error) {
    auto client = StartPeerClient(peer.channel, std::string("connect,get:") + kName + ",disconnect", error);
    if (!client) return std::nullopt;
    if (!peer.process->WaitLine(std::string("ind:get name=") + kName, kTransferMs)) {
      *error = "no GET reached the server: " + client->Describe() + peer.process->Describe();
      return std::nullopt;
    }
    const std::uint64_t start = platform::clock::NowMs();
    const auto got = client->WaitLine("get ", kTransferMs);
    const std::uint64_t took = platform::clock::NowMs() - start;
    if (!got || got->find("rsp=0x20") == std::string::npos ||
        got->find(" size=" + std::to_string(kObject) + " ") == std::string::npos) {
      *error = "the GET failed: " + client->Describe() + peer.process->Describe();
      return std::nullopt;
    }
    client->WaitExit(kTransferMs);
    return took;
  }
};

// Each iteration gets the file through BTFTPApi and then through the engine, so that both see the
// same machine load; the time is the FTP client's. The engine's server on B runs for its GET only
// (while its stack runs, it answers B's service searches).
void BM_FtpGetAgainstEngineGet(benchmark::State& state) {
  std::string error;
  Machines machines;
  if (!machines.Start(&error)) return state.SkipWithError(error.c_str());
  double ftpSeconds = 0, getSeconds = 0;
  for (auto _ : state) {
    const auto ftp = machines.FtpGet(&error);
    if (!ftp) return state.SkipWithError(error.c_str());
    const ObexPeerServer peer = machines.StartPeerServer(machines.Share(), &error);
    if (!peer.process) return state.SkipWithError(error.c_str());
    const auto get = machines.EngineGet(peer, &error);
    if (!get) return state.SkipWithError(error.c_str());
    peer.process->Stop();
    ftpSeconds += *ftp;
    getSeconds += static_cast<double>(*get) / 1000.0;
    state.SetIterationTime(*ftp);
  }
  const double megabytes = static_cast<double>(state.iterations() * kObject) / 1e6;
  state.counters["ftp_MB/s"] = megabytes / ftpSeconds;
  state.counters["get_MB/s"] = megabytes / getSeconds;
  state.counters["ftp/get"] = ftpSeconds / getSeconds;
}
BENCHMARK(BM_FtpGetAgainstEngineGet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
