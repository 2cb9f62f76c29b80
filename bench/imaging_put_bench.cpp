// A 20 MB image pushed to the imaging responder of the shipped server on machine A (its imaging
// entry set to start with the server, no question for the device), against a plain OBEX PUT of the
// same bytes to the stack server's OBEX engine alone (obex_peer's server, on A beside the server's
// stack, on a fixed channel). Both go over the same pair: a bridge machine whose TCP side becomes
// an RFCOMM connection to each channel, with this process as the client on the TCP side, sending
// the same packets (each server's largest) and timing from the first PUT packet to the final
// answer. The image push carries the imaging Target, Type x-bt/img-img, its Name and descriptor;
// the plain PUT its Name. The counter "image/put" is the ratio of the two times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/files/path_map.h"
#include "platform/files/shell_folders.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/testing/child_process.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_commands.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/stack/obex/interop/radio_machines.h"
#include "tests/scenarios/guarded_server.h"

namespace {

using platform::testing::ChildProcess;
using scenarios::TcpConnection;

constexpr std::size_t kImage = 20u << 20;
constexpr std::uint8_t kPlainChannel = 25;  // obex_peer's, clear of the channels the server allocates
constexpr std::uint16_t kOfferedPacket = 0xFFFF;
const std::string kImagePushTarget("\xE3\x3D\x95\x45\x83\x74\x4A\xD7\x9E\xC5\xC1\x6B\xE3\x1E\xDE\x8E", 16);

std::string Word(std::size_t value) {
  return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}
std::string Packet(std::uint8_t code, const std::string& rest) {
  return static_cast<char>(code) + Word(rest.size() + 3) + rest;
}
std::string Header(std::uint8_t id, const std::string& value) {
  return static_cast<char>(id) + Word(value.size() + 3) + value;
}
std::string Unicode(const std::string& ascii) {
  std::string out;
  for (char c : ascii + '\0') out += std::string(1, '\0') + c;
  return out;
}

// One OBEX session over a bridge's TCP side: CONNECT (with a target, when given), PUTs of the
// image's bytes in packets of the server's largest size, DISCONNECT.
class Session {
 public:
  Session(std::uint16_t port, const std::string& target, std::string* error) : tcp_(port) {
    if (!tcp_.ok()) {
      *error = "no TCP connection to the bridge";
      return;
    }
    const std::string targetHeader = target.empty() ? "" : Header(0x46, target);
    if (!tcp_.Send(Packet(0x80, std::string("\x10\x00", 2) + Word(kOfferedPacket) + targetHeader))) {
      *error = "the CONNECT was not sent";
      return;
    }
    const auto answer = scenarios::ObexAnswer(tcp_);
    if (answer.first != 0xA0 || answer.second.size() < 7) {
      *error = "the CONNECT was refused: " + std::to_string(answer.first);
      return;
    }
    packet_ = std::min<std::size_t>(kOfferedPacket, static_cast<unsigned char>(answer.second[5]) << 8 |
                                                         static_cast<unsigned char>(answer.second[6]));
    const std::size_t id = answer.second.find('\xCB', 7);
    if (id != std::string::npos) connectionId_ = answer.second.substr(id, 5);
  }
  ~Session() {
    if (packet_ && tcp_.Send(Packet(0x81, connectionId_))) scenarios::ObexAnswer(tcp_);
  }
  bool ok() const { return packet_ != 0; }

  // The milliseconds from the first PUT packet to the final answer, with `headers` (after the
  // Connection Id) in the first packet; nothing (with a message) when a packet was refused.
  std::optional<std::uint64_t> Put(const std::string& headers, const std::string& bytes, std::string* error) {
    const std::uint64_t start = platform::clock::NowMs();
    std::string first = connectionId_ + headers;
    std::size_t at = 0;
    for (bool opening = true;; opening = false) {
      const std::string lead = opening ? first : connectionId_;
      const std::size_t room = packet_ - 3 - lead.size() - 3;
      const std::size_t n = std::min(room, bytes.size() - at);
      const bool last = at + n == bytes.size();
      if (!tcp_.Send(Packet(last ? 0x82 : 0x02, lead + Header(last ? 0x49 : 0x48, bytes.substr(at, n))))) {
        *error = "a PUT packet was not sent";
        return std::nullopt;
      }
      at += n;
      const int code = scenarios::ObexAnswer(tcp_).first;
      if (code != (last ? 0xA0 : 0x90)) {
        *error = "a PUT packet was answered " + std::to_string(code) + " at byte " + std::to_string(at);
        return std::nullopt;
      }
      if (last) return platform::clock::NowMs() - start;
    }
  }

 private:
  TcpConnection tcp_;
  std::size_t packet_ = 0;
  std::string connectionId_;
};

// A's user's Pictures folder as a host path (the process's machine root is A's).
std::filesystem::path PicturesFolder() {
  WCHAR pictures[MAX_PATH] = {};
  if (!SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, pictures))) return {};
  platform::files::HostPath host;
  if (platform::files::ResolvePath(pictures, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS) return {};
  return host.host;
}

// A (the server with its imaging responder) and a searcher on one air, and the bridge towards A's
// imaging channel (tcp[0]) and obex_peer's channel (tcp[1]).
struct Setup {
  tarnwell::interop::RadioMachines searcher;  // also sets the air for this process
  platform::testing::TempMachine alpha;
  scenarios::GuardedServer server;
  scenarios::Bridge bridge;
  std::filesystem::path pictures, raw;

  bool Start(std::string* error) {
    if (searcher.Add(error) != 0) return false;
    platform::SetMachineRoot(alpha.root());
    if (!scenarios::GuardedServer::Prepare(error) || !server.Start(error)) return false;
    tarnwell::CBTBIPServiceCfg imaging;
    if (imaging.Read() != ERROR_SUCCESS) {
      *error = "no imaging entry";
      return false;
    }
    imaging.m_auto = 1;
    imaging.m_authorization = 0;
    imaging.Save();
    if (tarnwell::automation::testing::AskClient(*server.gap, "call btm ResetConfiguration",
                                                 "btm.ResetConfiguration=") != "0x00000000") {
      *error = "ResetConfiguration failed: " + server.gap->Describe();
      return false;
    }
    std::uint8_t channel = 0;
    platform::testing::PollUntil(
        [&] {
          std::uint8_t status = 0xFF;
          std::vector<std::uint8_t> found;
          if (searcher.radio(0).SdpSearchAttributes(server.address, {platform::radio::sdp::Uuid::From16(0x111B)},
                                                    {platform::radio::sdp::kAllAttributes}, &status,
                                                    &found) != ERROR_SUCCESS)
            return false;
          for (std::size_t i = 0; i + 5 <= found.size(); ++i)  // RFCOMM's UUID, then the channel
            if (found[i] == 0x19 && found[i + 1] == 0x00 && found[i + 2] == 0x03 && found[i + 3] == 0x08)
              channel = found[i + 4];
          return channel != 0;
        },
        scenarios::kScenarioWaitMs, 50);
    if (channel == 0) {
      *error = "A's imaging record was not found";
      return false;
    }
    bridge = scenarios::StartBridge(server.address, "Camera", {channel, kPlainChannel}, "", std::nullopt, error);
    if (!bridge.process) return false;
    pictures = PicturesFolder();
    raw = alpha.root() / "raw";
    std::filesystem::create_directories(raw);
    return !pictures.empty();
  }

  // obex_peer's server on A on the fixed channel, writing what it is PUT to `raw`.
  std::unique_ptr<ChildProcess> StartPlainServer(std::string* error) {
    auto peer = ChildProcess::Start({OBEX_PEER_PATH, "--role", "server", "--channel", std::to_string(kPlainChannel),
                                     "--folder", raw.string()},
                                    {.environment = {{"PLATFORM_ROOT", alpha.root().string()},
                                                     {"PLATFORM_AIR", searcher.airFolder().string()}}},
                                    error);
    if (peer && !peer->WaitLine("ready ", platform::testing::kReadyMs)) {
      *error = "obex_peer did not come up on A: " + peer->Describe();
      peer.reset();
    }
    return peer;
  }

  ~Setup() {
    bridge.process.reset();
    std::string ignored;
    server.Stop(&ignored);
  }
};

// Each iteration pushes the image and then PUTs the same bytes plainly, so that both see the same
// machine load; the time is the image push's. The plain server runs for its PUT only.
void BM_ImagePushAgainstPlainPut(benchmark::State& state) {
  std::string error;
  Setup setup;
  if (!setup.Start(&error)) return state.SkipWithError(error.c_str());
  std::string image(kImage, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + (i >> 9));
  const std::string descriptor =
      "<image-descriptor version=\"1.0\"><image encoding=\"JPEG\" pixel=\"1600*1200\" size=\"" +
      std::to_string(kImage) + "\"/></image-descriptor>";
  const std::string imageHeaders = Header(0x42, std::string("x-bt/img-img") + '\0') +
                                   Header(0x01, Unicode("bench.jpg")) + Header(0x71, descriptor);
  double imageSeconds = 0, putSeconds = 0;
  for (auto _ : state) {
    std::optional<std::uint64_t> pushed, put;
    {
      Session session(setup.bridge.tcp[0], kImagePushTarget, &error);
      if (session.ok()) pushed = session.Put(imageHeaders, image, &error);
    }
    std::error_code ec;
    if (!pushed || std::filesystem::file_size(setup.pictures / "bench.jpg", ec) != kImage)
      return state.SkipWithError(("the image push failed: " + error).c_str());
    std::filesystem::remove(setup.pictures / "bench.jpg", ec);
    const auto plain = setup.StartPlainServer(&error);
    if (!plain) return state.SkipWithError(error.c_str());
    {
      Session session(setup.bridge.tcp[1], "", &error);
      if (session.ok()) put = session.Put(Header(0x01, Unicode("bench.jpg")), image, &error);
    }
    if (!put || !plain->WaitLine("stored name=bench.jpg size=" + std::to_string(kImage), platform::testing::kTransferMs))
      return state.SkipWithError(("the plain PUT failed: " + error + " " + plain->Describe()).c_str());
    plain->Stop();
    std::filesystem::remove(setup.raw / "bench.jpg", ec);
    imageSeconds += static_cast<double>(*pushed) / 1000.0;
    putSeconds += static_cast<double>(*put) / 1000.0;
    state.SetIterationTime(static_cast<double>(*pushed) / 1000.0);
  }
  const double megabytes = static_cast<double>(state.iterations() * kImage) / 1e6;
  state.counters["image_MB/s"] = megabytes / imageSeconds;
  state.counters["put_MB/s"] = megabytes / putSeconds;
  state.counters["image/put"] = imageSeconds / putSeconds;
}
BENCHMARK(BM_ImagePushAgainstPlainPut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
