// The IrMC server against Debian's obexftp as the phone: irmc_host runs machine A's stack with
// the server, obexftp reaches it through the radio bridge (its own radio on the same served air).
// Real clock and real processes; every wait is for a line or an exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/radio/service/radio_client.h"
#include "platform/radio/service/service_frame.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"

namespace tarnwell {
namespace {

using platform::testing::ChildProcess;
using platform::testing::kReadyMs;
using platform::testing::kTransferMs;

std::string Card(int i) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Person;" + std::to_string(i) + "\r\nTEL:+4420794" +
         std::to_string(61000 + i) + "\r\nNOTE:" + std::string(1500, static_cast<char>('a' + i % 26)) +
         "\r\nEND:VCARD\r\n";
}

class IrmcObexftp : public ::testing::Test {
 protected:
  void SetUp() override {
    air_ = platform::testing::MakeTempDir("irmc-air");
    phone_ = platform::testing::MakeTempDir("irmc-phone");
    setenv("PLATFORM_AIR", air_.c_str(), 1);
  }
  void TearDown() override {
    if (host_) {
      host_->CloseInput();
      EXPECT_TRUE(host_->WaitExit(kReadyMs)) << host_->Describe();
    }
    auto radio = platform::radio::service::RadioClient::Attach(platform::radio::service::ServiceSocketPath(a_.root()));
    if (radio)
      if (pid_t pid = radio->ServicePid()) kill(pid, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(air_, ec);
    std::filesystem::remove_all(phone_, ec);
  }

  // A's PIM with the cards, then its server.
  void StartHost(int cards) {
    platform::SetMachineRoot(a_.root());
    platform::hosts::RegisterFerrowLibrary();
    for (int i = 1; i <= cards; ++i) platform::hosts::FerrowAddItem(platform::hosts::OSIF_TYPE_CONTACTS, Card(i));
    std::string error;
    host_ = ChildProcess::Start({IRMC_HOST_PATH, "--root", a_.root().string()}, {}, &error);
    ASSERT_TRUE(host_) << error;
    const auto ready = host_->WaitLine("ready ", kReadyMs);
    ASSERT_TRUE(ready) << host_->Describe();
    target_ = ready->substr(ready->rfind(' ') + 1) + ":" + ready->substr(0, ready->find(' '));  // "CHANNEL ADDRESS"
  }

  // obexftp through a bridge of its own to A's channel; its report once it ended.
  std::string Obexftp(const std::vector<std::string>& operation) {
    std::string error;
    auto bridge = ChildProcess::Start(
        {PLATFORM_RADIO_BRIDGE_PATH, "--name", "Phone", "--tcp-listen", "0", "--to", target_}, {}, &error);
    if (!bridge) return error;
    const auto port = bridge->WaitLine("tcp ", kReadyMs);
    if (!port) return bridge->Describe();
    std::vector<std::string> argv{"obexftp", "-n", "127.0.0.1:" + *port};
    argv.insert(argv.end(), operation.begin(), operation.end());
    auto obexftp = ChildProcess::Start(argv, {.folder = phone_}, &error);
    if (!obexftp) return error;
    obexftp->WaitExit(kTransferMs);
    obexftp->WaitOutputEnd(kTransferMs);
    kill(bridge->pid(), SIGTERM);
    bridge->WaitExit(kReadyMs);
    return obexftp->Describe();
  }
  std::string Fetched(const std::string& name) const {
    std::ifstream in(phone_ / name, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : "<none>";
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(phone_ / name, std::ios::binary) << bytes;
  }
  // The cards python3-vobject reads in a file of the phone: their count, or -1.
  int VobjectCards(const std::string& name) const {
    const std::string script =
        "import sys, vobject\nprint(len(list(vobject.readComponents(open(sys.argv[1]).read()))))";
    std::string error;
    auto python = ChildProcess::Start({"/usr/bin/python3", "-c", script, (phone_ / name).string()}, {}, &error);
    if (!python || !python->WaitExit(kReadyMs)) return -1;
    const std::string out = python->Output();
    return out.empty() ? -1 : std::atoi(out.c_str());
  }

  platform::testing::TempMachine a_;
  std::filesystem::path air_;
  std::filesystem::path phone_;
  std::unique_ptr<ChildProcess> host_;
  std::string target_;  // A's address and channel, as the bridge takes them
};

TEST_F(IrmcObexftp, LogsStoresCardsDeletesAndTheSyncCommand) {
  ASSERT_NO_FATAL_FAILURE(StartHost(45));  // about 70,000 bytes: more than one 64064-byte body
  const std::vector<std::string> irmc = {"-U", "IRMC", "-H", "-S"};
  auto with = [&](std::vector<std::string> ops) {
    ops.insert(ops.begin(), irmc.begin(), irmc.end());
    return ops;
  };
  std::string report = Obexftp(with({"-g", "telecom/pb/luid/0.log", "-g", "telecom/pb/info.log", "-g",
                                     "telecom/devinfo.txt", "-g", "telecom/pb.vcf", "-g", "telecom/pb/luid/0.vcf"}));
  EXPECT_TRUE(std::regex_match(
      Fetched("0.log"), std::regex("SN:SN02\r\nDID:[^\r]+\r\nTotal-Records:45\r\nMaximum-Records:\\*\r\n\\*\r\n")))
      << Fetched("0.log") << report;
  EXPECT_EQ(Fetched("info.log").rfind("Total-Records:45\r\n", 0), 0u) << report;
  EXPECT_EQ(Fetched("devinfo.txt").rfind("MANU:CORVANE\r\n", 0), 0u) << report;
  EXPECT_GT(Fetched("pb.vcf").size(), 64064u) << report;  // whole, in obexftp's small packets
  EXPECT_EQ(VobjectCards("pb.vcf"), 45);
  EXPECT_EQ(Fetched("0.vcf"), "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nTEL:\r\nEND:VCARD\r\n");
  EXPECT_EQ(VobjectCards("0.vcf"), 1);
  EXPECT_TRUE(host_->WaitLine("owner 1", kReadyMs));

  Write("card.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Added;Card\r\nTEL:123\r\nEND:VCARD\r\n");
  report = Obexftp(with(
      {"-o", "telecom/pb/luid/.vcf", "-p", "card.vcf", "-k", "telecom/pb/luid/2.vcf", "-g", "telecom/pb/luid/45.log"}));
  EXPECT_TRUE(std::regex_match(Fetched("45.log"),
                               std::regex("SN:SN02\r\nDID:[^\r]+\r\nTotal-Records:45\r\nMaximum-Records:\\*\r\n"
                                          "M:46:[^:\r]*:46\r\nH:47:[^:\r]*:2\r\n")))
      << Fetched("45.log") << report;

  Write("cmd.txt", "SYNC:telecom/pb.vcf\r\nSYNC:telecom/cal.vcs\r\n");
  report = Obexftp({"-U", "none", "-H", "-S", "-o", "telecom/push.txt", "-p", "cmd.txt"});
  EXPECT_TRUE(host_->WaitLine("command 0x05", kReadyMs)) << host_->Describe() << report;
}

}  // namespace
}  // namespace tarnwell
