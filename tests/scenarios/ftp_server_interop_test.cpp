// The FTP server of the shipped server, browsed by Debian's obexftp through an outward bridge that
// pairs with a PIN kept in a file (the security client gives A's side of it): listings of the
// root, a child, the parent and the root again, a folder made, files fetched, sent over several
// packets and deleted; and names that point outside the shared folder or that Windows would read
// otherwise, each refused with nothing around the shared folder read, listed, written or removed.
// Real clock and real processes; every wait is for an event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/radio/service/bridged_peers.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/service_cfg.h"
#include "tests/scenarios/radio_scenario_fixture.h"

namespace ftp_server_interop {
namespace {

using scenarios::ClientProcess;
using tarnwell::automation::testing::Ask;
namespace bridged = platform::radio::bridged;
namespace fs = std::filesystem;

constexpr DWORD kWaitMs = 60000;
constexpr char kPin[] = "4321";

std::string Pattern(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * seed + i / 251);
  return bytes;
}

void WriteHost(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file (with its bytes) and folder ("/" at the end) below `top`, by relative path.
std::map<std::string, std::string> Tree(const fs::path& top) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string name = fs::relative(entry.path(), top).string();
    if (entry.is_directory()) tree[name + "/"] = "";
    else tree[name] = ReadHost(entry.path());
  }
  return tree;
}

// The channel the server's file transfer service took, from its trace.
std::uint8_t FtpChannel(scenarios::TraceLines& trace) {
  const std::string start = "CBtFtpService::StartService: channel ";
  if (!trace.WaitFor(start)) return 0;
  const std::string all = trace.All();
  const std::size_t at = all.rfind(start);
  return static_cast<std::uint8_t>(std::stoi(all.substr(at + start.size())));
}

// A's shared folder C:\Outer\Share, with things beside it that no peer may reach: a secret file,
// a file a "../" name would name, and a folder whose name starts with the share's.
class FtpServerInterop : public scenarios::RadioScenarioFixture {
 protected:
  void SetUp() override {
    scenarios::RadioScenarioFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m_, tarnwell::testing::MachineRadio::kOwnStack, 1, {&ui_}));
    security_ = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(security_);
    outer_ = m_.alphaMachine.root() / "drive_c" / "Outer";
    share_ = outer_ / "Share";
    WriteHost(outer_ / "secret.txt", "not for peers");
    WriteHost(outer_ / "x.txt", "beside the share");
    WriteHost(outer_ / "Sharex" / "twin.txt", "a folder named like the share");
    WriteHost(share_ / "hello.txt", Pattern(3000, 11));
    WriteHost(share_ / "gone.txt", "to be deleted");
    WriteHost(share_ / "a.txt", "plain a");
    WriteHost(share_ / "a" / "b.txt", "under a");
    WriteHost(share_ / "sub" / "inner.txt", Pattern(100, 7));
    fs::create_directories(share_ / "empty");
    // The share, asked about by nobody per operation; the link is still authenticated and
    // encrypted, so the bridge pairs.
    tarnwell::CBTFTPServiceCfg cfg;
    ASSERT_EQ(cfg.Read(), ERROR_SUCCESS);
    cfg.m_root = "C:\\Outer\\Share";
    cfg.m_authorization = 0;
    cfg.m_authentication = 1;
    cfg.m_encryption = 1;
    ASSERT_EQ(cfg.Save(), ERROR_SUCCESS);
    ASSERT_EQ(Ask(*ui_, "call btm ResetConfiguration", "btm.ResetConfiguration="), "0x00000000");
    channel_ = FtpChannel(trace_);
    ASSERT_NE(channel_, 0) << trace_.All();

    phone_ = platform::testing::MakeTempDir("ftp-phone");
    WriteHost(phone_ / "pin", std::string(kPin) + "\n");
    std::string error;
    bridge_ = bridged::StartOutwardBridge(m_.alphaAddr, channel_, &error, phone_ / "pin");
    ASSERT_TRUE(bridge_.process) << error;
    // A's security client gives the PIN whenever the bridge pairs, until it quits.
    pairing_ = std::thread([this] {
      const std::string pinHex = scenarios::HexOf(reinterpret_cast<const std::uint8_t*>(kPin), 4);
      while (const auto asked = security_->WaitLine("event sec.BTPINCodeRequest=bytes6=", kWaitMs * 10)) {
        ++pinRequests_;
        Ask(*security_, "call sec BTPINCodeRequestCallback " + asked->substr(0, 17) + " 00:00:00 00:00 " + pinHex +
                            " 4s 4u 0u 1",
            "sec.BTPINCodeRequestCallback=");
      }
    });
  }

  void TearDown() override {
    if (pairing_.joinable()) {
      security_->WriteLine("quit");
      pairing_.join();
      EXPECT_TRUE(security_->WaitExit(kWaitMs)) << security_->Describe();
    }
    bridge_.process.reset();
    if (ui_) EndClientsAndServer({ui_.get()}, m_.server);
    std::error_code ec;
    fs::remove_all(phone_, ec);
    scenarios::RadioScenarioFixture::TearDown();
  }

  // obexftp with the operations, run to its end: what it printed and reported.
  struct Run {
    std::string out;
    std::string errors;
  };
  Run Obexftp(const std::vector<std::string>& operation) {
    std::string error;
    auto obexftp = bridged::RunObexftp(bridge_.tcpPort, operation, phone_, &error);
    EXPECT_TRUE(obexftp) << error;
    if (!obexftp) return {"", error};
    return {obexftp->Output(), obexftp->Errors()};
  }

  Machines m_;
  ClientProcess ui_, security_;
  fs::path outer_, share_, phone_;
  std::uint8_t channel_ = 0;
  bridged::OutwardBridge bridge_;
  std::thread pairing_;
  std::atomic<int> pinRequests_{0};
};

bool Failed(const std::string& report) { return report.find("failed") != std::string::npos; }

TEST_F(FtpServerInterop, ObexftpBrowsesFetchesSendsAndDeletes) {
  // The root, a child, the parent ("..", not the backup flag) and the root again (an empty name).
  Run run = Obexftp({"-l"});
  EXPECT_NE(run.out.find("name=\"hello.txt\""), std::string::npos) << run.out << run.errors << trace_.All();
  EXPECT_NE(run.out.find("<folder name=\"sub\""), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("secret.txt"), std::string::npos) << run.out;
  EXPECT_GE(pinRequests_.load(), 1) << "the bridge did not pair";
  run = Obexftp({"-c", "sub", "-l"});
  EXPECT_NE(run.out.find("name=\"inner.txt\""), std::string::npos) << run.out << run.errors;
  EXPECT_EQ(run.out.find("hello.txt"), std::string::npos) << run.out;
  run = Obexftp({"-c", "sub", "-c", "..", "-l"});
  EXPECT_NE(run.out.find("name=\"hello.txt\""), std::string::npos) << run.out << run.errors;
  run = Obexftp({"-c", "sub", "-c", "/", "-l"});
  EXPECT_NE(run.out.find("name=\"hello.txt\""), std::string::npos) << run.out << run.errors;

  // A folder made and entered; a file fetched from a child; one sent over many packets into the
  // new folder; one deleted.
  run = Obexftp({"-C", "made", "-l"});
  EXPECT_FALSE(Failed(run.errors)) << run.errors;
  EXPECT_TRUE(fs::is_directory(share_ / "made")) << run.errors;
  run = Obexftp({"-g", "hello.txt", "-c", "sub", "-g", "inner.txt"});
  EXPECT_FALSE(Failed(run.errors)) << run.errors;
  EXPECT_EQ(ReadHost(phone_ / "hello.txt"), Pattern(3000, 11));
  EXPECT_EQ(ReadHost(phone_ / "inner.txt"), Pattern(100, 7));
  const std::string big = Pattern(200000, 13);
  WriteHost(phone_ / "big.bin", big);
  run = Obexftp({"-c", "made", "-p", "big.bin"});
  EXPECT_FALSE(Failed(run.errors)) << run.errors << trace_.All();
  EXPECT_EQ(ReadHost(share_ / "made" / "big.bin"), big);
  run = Obexftp({"-k", "gone.txt"});
  EXPECT_FALSE(Failed(run.errors)) << run.errors;
  EXPECT_FALSE(fs::exists(share_ / "gone.txt"));
  EXPECT_TRUE(fs::exists(share_ / "hello.txt"));
}

// Each name is refused on the wire (obexftp reports the operation failed); the folder holding the
// share and the share itself are as they were.
TEST_F(FtpServerInterop, HostileNamesAreRefusedAndNothingAroundTheShareChanges) {
  for (const char* name : {"CON", "a.txt.", "x:y", "*.txt", "nul.txt", "plain.txt"})
    WriteHost(phone_ / name, "hostile bytes");
  const auto before = Tree(outer_);
  struct Case {
    std::vector<std::string> operation;
    const char* what;
  };
  const Case cases[] = {
      {{"-l", ".."}, "a listing of the share's parent"},
      {{"-c", "empty", "-k", "."}, "a delete of the current folder"},
      {{"-c", "empty", "-k", ".."}, "a delete of the parent folder"},
      {{"-k", ".."}, "a delete of the share's parent"},
      {{"-g", "a\\b.txt"}, "a fetch through a backslash"},
      {{"-S", "-g", "../x.txt"}, "a fetch beside the share"},
      {{"-S", "-o", "../put.txt", "-p", "plain.txt"}, "a send beside the share"},
      {{"-g", "CON"}, "a fetch of a device"},
      {{"-p", "CON"}, "a send to a device"},
      {{"-p", "nul.txt"}, "a send to a device with an extension"},
      {{"-k", "CON"}, "a delete of a device"},
      {{"-g", "a.txt."}, "a fetch with a trailing dot"},
      {{"-p", "a.txt."}, "a send with a trailing dot"},
      {{"-k", "a.txt."}, "a delete with a trailing dot"},
      {{"-g", "x:y"}, "a fetch with a colon"},
      {{"-p", "x:y"}, "a send with a colon"},
      {{"-g", "*.txt"}, "a fetch with a wildcard"},
      {{"-p", "*.txt"}, "a send with a wildcard"},
      {{"-k", "*.txt"}, "a delete with a wildcard"},
  };
  for (const Case& c : cases) {
    const Run run = Obexftp(c.operation);
    EXPECT_TRUE(Failed(run.errors)) << c.what << ": " << run.errors << run.out;
    EXPECT_EQ(run.out.find("secret.txt"), std::string::npos) << c.what << ": " << run.out;
    EXPECT_EQ(Tree(outer_), before) << c.what << ": " << run.errors;
  }
  EXPECT_FALSE(fs::exists(phone_ / "x.txt"));
  EXPECT_FALSE(fs::exists(phone_ / "b.txt"));
  EXPECT_FALSE(fs::exists(phone_ / "a\\b.txt"));
  // The session still serves a plain name afterwards.
  const Run run = Obexftp({"-g", "a.txt"});
  EXPECT_FALSE(Failed(run.errors)) << run.errors;
  EXPECT_EQ(ReadHost(phone_ / "a.txt"), "plain a");
}

}  // namespace
}  // namespace ftp_server_interop
