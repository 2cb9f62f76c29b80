// liblorrin.so against Debian's OBEX tools through the radio service's TCP bridge
// (platform_radio_bridge), with real files compared byte for byte:
//   - obexftp, one session per operation, reaches A's folder-browsing server through an outward
//     bridge to its channel (found in A's SDP record);
//   - B's client finds obexftpd's file-transfer service by class behind an inward bridge, the two
//     in a network namespace of their own.
// File transfer demands authentication, so each bridge pairs with the radios' fixed PIN, read
// from a file of the test's own.
//
// What the tools cannot check (obexftp and obexftpd 0.24): obexftp ends with status 255 after
// complete transfers and writes no file for an empty GET, so files and the server's events are
// the verdict; obexftpd keeps a PUT only when the whole body is in the final packet, and our client
// always ends a PUT with an empty End of Body, so our PUTs are checked against the other peers.
// obexftpd (on openobex 1.7.2) answers every SETPATH with 0xD1, so our client's SETPATH is checked
// against the other peers too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "application/library/ftp/obex/lorrin_hosts_support.h"
#include "platform/radio/service/bridged_peers.h"

namespace lorrin::testing {
namespace {

namespace fs = std::filesystem;
namespace bridged = platform::radio::bridged;

struct Object {
  const char* name;
  std::size_t size;
};
// Many packets of any peer's size, one small packet, none.
constexpr Object kObjects[] = {{"many-packets.bin", 300000}, {"one-packet.txt", 700}, {"empty.txt", 0}};

class DebianObexTools : public ObexHosts {
 protected:
  void SetUp() override {
    ObexHosts::SetUp();
    if (HasFatalFailure()) return;
    // The bridges' PIN, readable by this user alone.
    pinFile_ = b_.root() / "bridge.pin";
    std::ofstream(pinFile_) << kPin << "\n";
    fs::permissions(pinFile_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    for (const char* folder : {"obexftp", "obexftpd"}) fs::create_directories(b_.root() / folder);
  }

  fs::path ObexftpFolder() const { return b_.root() / "obexftp"; }
  fs::path ObexftpdFolder() const { return b_.root() / "obexftpd"; }

  // obexftp with one operation against the bridge, to its end.
  std::string Obexftp(const std::vector<std::string>& operation) {
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    auto obexftp = bridged::RunObexftp(bridge_.tcpPort, operation, ObexftpFolder(), &error);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(obexftp) << error;
    lastRun_ = "after " + std::to_string(took) + " ms: " + (obexftp ? obexftp->Describe() : error) +
               "\nthe bridge: " + (bridge_.process ? bridge_.process->Describe() : "");
    return obexftp ? obexftp->Output() : "";
  }

  fs::path pinFile_;
  bridged::OutwardBridge bridge_;
  std::string lastRun_;  // what the last obexftp wrote, both streams, for failure messages
};

TEST_F(DebianObexTools, ObexftpWorksTheServersFolder) {
  Ask(*alpha_, "obex server C:\\srv", "obex server 0");
  const std::uint8_t channel = AlphasFileTransferChannel();
  ASSERT_NE(channel, 0);
  std::string error;
  bridge_ = bridged::StartOutwardBridge(platform::radio::BdAddr::Parse(alphaAddress_).value(), channel, &error,
                                        pinFile_);
  ASSERT_TRUE(bridge_.process) << error;

  for (const Object& object : kObjects) {
    WriteRandom(ObexftpFolder() / object.name, object.size, static_cast<unsigned>(object.size));
    const std::string said = Obexftp({"-p", object.name});
    SCOPED_TRACE("obexftp:\n" + lastRun_);
    Expect(*alpha_, std::string("obse 4 ") + object.name);
    EXPECT_EQ(Contents(Served() / object.name), Contents(ObexftpFolder() / object.name)) << object.name << said;
  }
  // The listing obexftp prints is the one our store wrote.
  const std::string listing = Obexftp({"-l"});
  SCOPED_TRACE("obexftp -l:\n" + lastRun_);
  EXPECT_NE(listing.find("<folder-listing"), std::string::npos) << listing;
  for (const Object& object : kObjects) {
    EXPECT_NE(listing.find("name=\"" + std::string(object.name) + "\""), std::string::npos) << listing;
  }

  for (const Object& object : kObjects) {
    fs::remove(ObexftpFolder() / object.name);
    const std::string said = Obexftp({"-g", object.name});
    SCOPED_TRACE("obexftp -g:\n" + lastRun_);
    Expect(*alpha_, std::string("obse 4 ") + object.name);
    if (object.size == 0) continue;  // obexftp writes no file for an empty object
    EXPECT_EQ(Contents(ObexftpFolder() / object.name), Contents(Served() / object.name)) << object.name << said;
  }

  // -C makes a folder (SETPATH with create), -c goes into one before the operation, -k deletes.
  Obexftp({"-C", "made"});
  EXPECT_TRUE(fs::is_directory(Served() / "made")) << lastRun_;
  const std::string put = Obexftp({"-c", "made", "-p", kObjects[1].name});
  SCOPED_TRACE("obexftp -c -p:\n" + lastRun_);
  Expect(*alpha_, std::string("obse 4 ") + kObjects[1].name);
  EXPECT_EQ(Contents(Served() / "made" / kObjects[1].name), Contents(ObexftpFolder() / kObjects[1].name)) << put;
  const std::string deleted = Obexftp({"-k", kObjects[0].name});
  SCOPED_TRACE("obexftp -k:\n" + lastRun_);
  Expect(*alpha_, std::string("obse 4 ") + kObjects[0].name);
  EXPECT_FALSE(fs::exists(Served() / kObjects[0].name)) << deleted;
  EXPECT_TRUE(fs::exists(Served() / kObjects[1].name));
}

TEST_F(DebianObexTools, OurClientWorksObexftpdsFolder) {
  for (const Object& object : kObjects) {
    WriteRandom(ObexftpdFolder() / object.name, object.size, static_cast<unsigned>(object.size) + 1);
  }
  fs::create_directories(ObexftpdFolder() / "sub");
  std::string error;
  auto peer = bridged::StartBridgedObexftpd(ObexftpdFolder(), &error, pinFile_);
  ASSERT_TRUE(peer.process) << error;
  ConnectTo(peer.address.ToString());
  if (HasFatalFailure()) return;

  for (const Object& object : kObjects) {
    Request(std::string("get ") + object.name + " C:\\files\\" + object.name, "obce 4 reason 32");
    ASSERT_TRUE(fs::exists(BravoFiles() / object.name)) << object.name;
    EXPECT_EQ(Contents(BravoFiles() / object.name), Contents(ObexftpdFolder() / object.name)) << object.name;
  }
  // obexftpd answers every SETPATH with 0xD1 (Not Implemented), whatever its flags, name and
  // Connection ID, without handing it to its own handler; Debian's obexftp gets the same for its
  // "-c". The request ends with that code and the session goes on.
  Request("setpath sub 2", "obce 5 reason 81");
  // The listing obexftpd writes for its folder.
  Request("list C:\\files\\root.xml", "obce 4 reason 32");
  const std::string listing = Contents(BravoFiles() / "root.xml");
  EXPECT_NE(listing.find("<folder-listing"), std::string::npos) << listing;
  EXPECT_NE(listing.find("<folder name=\"sub\""), std::string::npos) << listing;
  for (const Object& object : kObjects) {
    EXPECT_NE(listing.find("name=\"" + std::string(object.name) + "\""), std::string::npos) << listing;
  }
  Request("disconnect", "obce 4 reason 32");
}

}  // namespace
}  // namespace lorrin::testing
