// Test support for runs across machines: two machines on a served air with a test host each
// (dunmere's TwoHosts), both radios answering pairing with one fixed PIN (file transfer demands
// authentication), machine A serving the folder-browsing target over C:\srv with liblorrin.so and
// B's client connecting to it. Real clock: every wait is for a line the hosts print.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "application/library/dunmere/dunmere_hosts_support.h"
#include "platform/radio/service/radio_client.h"

namespace lorrin::testing {

using platform::testing::ChildProcess;
using platform::testing::kReadyMs;
using platform::testing::kTransferMs;

inline constexpr const char* kPin = "4711";

inline std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteRandom(const std::filesystem::path& path, std::size_t size, unsigned seed) {
  std::filesystem::create_directories(path.parent_path());
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << data;
}

class ObexHosts : public dunmere::testing::TwoHosts {
 protected:
  void SetUp() override {
    captureAlpha_ = true;
    TwoHosts::SetUp();
    ASSERT_TRUE(alpha_ && bravo_);
    alphaAddress_ = Ask(*alpha_, "address", "address ");
    bravoAddress_ = Ask(*bravo_, "address", "address ");
    for (auto* machine : {&a_, &b_}) {
      std::string error;
      radios_.push_back(platform::radio::service::RadioClient::Open(machine->root(), &error));
      ASSERT_TRUE(radios_.back()) << error;
      ASSERT_EQ(radios_.back()->SetPinType(true, kPin), ERROR_SUCCESS);
    }
  }
  void TearDown() override {
    radios_.clear();
    TwoHosts::TearDown();
  }

  void Expect(ChildProcess& host, const std::string& line, DWORD waitMs = kReadyMs) {
    EXPECT_TRUE(host.WaitLine(line, waitMs)) << "waiting for: " << line << "\nA:\n"
                                             << (alpha_ ? alpha_->Output() : "") << "\nB:\n"
                                             << (bravo_ ? bravo_->Output() : "");
  }
  // A client request of B and the line that ends it.
  void Request(const std::string& command, const std::string& end, DWORD waitMs = kTransferMs) {
    Ask(*bravo_, "obex " + command, "obex request 2");
    Expect(*bravo_, end, waitMs);
  }

  // B's client, its channel open to `address` (found by the file-transfer class), connected with
  // the folder-browsing target (answered with Who unless `who` is false).
  void ConnectTo(const std::string& address, bool who = true) {
    device_ = Ask(*bravo_, "device " + address, "device ");
    Ask(*bravo_, "obex client " + device_, "obex client 2");
    ASSERT_EQ(bravo_->WaitLine("obce ", kTransferMs).value_or(""), "1") << bravo_->Output();
    Ask(*bravo_, "obex connect", "obex request 2");
    Expect(*bravo_, "obce 4 reason 32");
    // The answer's Who and Connection ID, in the order the peer sent them.
    const std::string said = bravo_->Output();
    if (who) {
      EXPECT_NE(said.find("\nobce who folder-browsing\n"), std::string::npos) << said;
    }
    const auto at = said.find("\nobce cid ");
    cid_ = at == std::string::npos ? "none" : said.substr(at + 10, said.find('\n', at + 1) - at - 10);
    std::filesystem::create_directories(BravoFiles());
  }
  // A serving, B connected to it.
  void Connect() {
    Ask(*alpha_, "obex server C:\\srv", "obex server 0");
    ConnectTo(alphaAddress_);
    Expect(*alpha_, "obse 1");
  }

  // The RFCOMM channel of A's file-transfer record, as B reads it.
  std::uint8_t AlphasFileTransferChannel() {
    const auto address = platform::radio::BdAddr::Parse(alphaAddress_);
    EXPECT_TRUE(address) << alphaAddress_;
    if (!address) return 0;
    std::uint8_t status = 0xFF;
    platform::radio::Bytes raw;
    EXPECT_EQ(radios_[1]->SdpSearchAttributes(*address, {platform::radio::sdp::Uuid::From16(0x1106)},
                                              {{0x0004, 0x0004}}, &status, &raw),
              ERROR_SUCCESS);
    // The protocol list's RFCOMM entry: UUID 0x0003, then the channel as one unsigned byte.
    const std::uint8_t rfcomm[] = {0x19, 0x00, 0x03, 0x08};
    const auto at = std::search(raw.begin(), raw.end(), std::begin(rfcomm), std::end(rfcomm));
    EXPECT_TRUE(status == 0 && at != raw.end() && at + 4 != raw.end()) << "status " << int(status);
    return status == 0 && at != raw.end() && at + 4 != raw.end() ? at[4] : 0;
  }

  // A file holding the PIN for the TCP bridges, readable by this user alone (off their command line).
  std::filesystem::path BridgePinFile() const {
    const std::filesystem::path file = b_.root() / "bridge.pin";
    std::ofstream(file) << kPin << "\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    return file;
  }

  std::filesystem::path Served() const { return a_.root() / "drive_c" / "srv"; }
  std::filesystem::path BravoFiles() const { return b_.root() / "drive_c" / "files"; }

  std::string alphaAddress_, bravoAddress_, device_, cid_;
  std::vector<std::unique_ptr<platform::radio::service::RadioClient>> radios_;
};

}  // namespace lorrin::testing
