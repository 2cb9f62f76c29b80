// Two machines on a served air, a test host on each: machine A serves the folder-browsing target
// over C:\srv with liblorrin.so, machine B's client connects through libdunmere.so and works the
// folder: SETPATH down and up (a missing folder not to be created gives 0xC4), PUT and GET of
// 1 MB and of 0 bytes, delete, ABORT during a PUT and a GET, a PUT whose object is never
// accepted, DISCONNECT; the files are compared byte for byte. Link loss mid-GET and mid-PUT.
// Real clock: every wait is for a line the hosts print.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "application/library/ftp/obex/lorrin_hosts_support.h"
#include "platform/radio/capture/capture_decoders.h"

namespace lorrin::testing {
namespace {

namespace fs = std::filesystem;

// tshark's OBEX dissector on A's capture of the run, told the server's DLCI: every request and
// response as sent, the maximum packet announced both ways, every PUT and GET packet naming the
// connection, nothing malformed; btmon reads it too.
void ExpectCaptureDecodes(const fs::path& file) {
  namespace capture = platform::radio::capture;
  ASSERT_TRUE(fs::exists(file));
  const auto dlcis = capture::TsharkFields(file, "btrfcomm.len > 0 && btrfcomm.dlci > 0", {"btrfcomm.dlci"});
  ASSERT_FALSE(dlcis.empty());
  const std::string tshark = "tshark -n -2 -r '" + file.string() + "' -d btrfcomm.dlci==" + dlcis[0] + ",obex ";
  auto [fields, status] = capture::RunCommand(
      "(" + tshark + "-Y obex -T fields -e obex.opcode -e obex.resp_code -e obex.max_pkt_len -e obex.connection_id "
               "-e obex.name 2>/dev/null)");
  ASSERT_EQ(status, 0);
  std::set<std::string> opcodes, responses, names;
  int maxPackets = 0, requestsWithoutId = 0;
  for (const std::string& line : capture::Lines(fields)) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    f.resize(5);
    if (!f[0].empty()) opcodes.insert(f[0]);
    if (!f[1].empty()) responses.insert(f[1]);
    if (f[2] == "12258") ++maxPackets;
    if (!f[4].empty()) names.insert(f[4]);
    if ((f[0] == "0x02" || f[0] == "0x03") && f[3].empty()) ++requestsWithoutId;
  }
  EXPECT_EQ(opcodes, (std::set<std::string>{"0x00", "0x01", "0x02", "0x03", "0x05", "0x7f"})) << fields;
  EXPECT_EQ(responses, (std::set<std::string>{"0x10", "0x20", "0x41", "0x44"})) << fields;
  EXPECT_EQ(maxPackets, 2);  // CONNECT and its answer
  EXPECT_EQ(requestsWithoutId, 0);
  for (const char* name : {"docs", "nothere", "big.bin", "zero.bin", "absent.bin", "part.bin", "refused.bin"})
    EXPECT_TRUE(names.count(name)) << name << "\n" << fields;
  EXPECT_EQ(capture::RunCommand("(" + tshark + "-Y _ws.malformed 2>/dev/null)").first, "");
  capture::ExpectBtmonDecodes(file);
}

TEST_F(ObexHosts, FolderBrowsingBetweenTwoMachines) {
  Connect();
  if (HasFatalFailure()) return;
  EXPECT_EQ(cid_, "0");
  WriteRandom(BravoFiles() / "big.bin", 1 << 20, 5);
  WriteRandom(BravoFiles() / "zero.bin", 0, 0);

  Request("setpath docs 0", "obce 4 reason 32");
  EXPECT_TRUE(fs::is_directory(Served() / "docs"));
  Request("setpath nothere 2", "obce 5 reason 68");
  EXPECT_FALSE(fs::exists(Served() / "docs" / "nothere"));

  Request("put C:\\files\\big.bin big.bin", "obce 4 reason 32");
  Expect(*alpha_, "obse 4 big.bin");
  Request("put C:\\files\\zero.bin zero.bin", "obce 4 reason 32");
  Expect(*alpha_, "obse 4 zero.bin");
  EXPECT_EQ(Contents(Served() / "docs" / "big.bin"), Contents(BravoFiles() / "big.bin"));
  ASSERT_TRUE(fs::exists(Served() / "docs" / "zero.bin"));
  EXPECT_EQ(fs::file_size(Served() / "docs" / "zero.bin"), 0u);

  Request("get big.bin C:\\files\\back.bin", "obce 4 reason 32");
  Expect(*alpha_, "obse 4 big.bin");
  EXPECT_EQ(Contents(BravoFiles() / "back.bin"), Contents(BravoFiles() / "big.bin"));
  Request("get zero.bin C:\\files\\none.bin", "obce 4 reason 32");
  ASSERT_TRUE(fs::exists(BravoFiles() / "none.bin"));
  EXPECT_EQ(fs::file_size(BravoFiles() / "none.bin"), 0u);
  Request("get absent.bin C:\\files\\absent.bin", "obce 5 reason 68");

  Request("list C:\\files\\listing.xml", "obce 4 reason 32");
  const std::string listing = Contents(BravoFiles() / "listing.xml");
  EXPECT_NE(listing.find("<folder-listing"), std::string::npos) << listing;
  EXPECT_NE(listing.find("name=\"big.bin\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("size=\"1048576\""), std::string::npos) << listing;

  Request("delete zero.bin", "obce 4 reason 32");
  EXPECT_FALSE(fs::exists(Served() / "docs" / "zero.bin"));

  // ABORT during a PUT and during a GET: complete with reason 0x83; the server's object ends.
  Ask(*bravo_, "obex abort-after 3", "obex abort armed");
  Request("put C:\\files\\big.bin part.bin", "obce 4 reason 131");
  Expect(*alpha_, "obse 3 part.bin");
  Ask(*bravo_, "obex abort-after 3", "obex abort armed");
  Request("get big.bin C:\\files\\part.bin", "obce 4 reason 131");
  Expect(*alpha_, "obse 3 big.bin");

  // A PUT whose object the user never accepts.
  Ask(*alpha_, "obex refuse-puts", "obex refusing");
  Request("put C:\\files\\big.bin refused.bin", "obce 5 reason 68");
  Expect(*alpha_, "obse 3 refused.bin");
  EXPECT_FALSE(fs::exists(Served() / "docs" / "refused.bin"));

  Request("setpath - 1", "obce 4 reason 32");
  Request("setpath - 1", "obce 5 reason 65");  // already at the root

  // A second incoming channel while one is open is rejected; the server's user hears nothing.
  Ask(*bravo_, "user", "user ");
  const std::string second = Ask(*bravo_, "open " + device_ + " 5", "open ");
  EXPECT_NE(second.find("status 2"), std::string::npos) << second;
  Expect(*bravo_, "event 4 ");
  Request("setpath docs 2", "obce 4 reason 32");  // the first channel still serves
  Request("disconnect", "obce 4 reason 32");
  Expect(*alpha_, "obse 9");
  const std::string served = alpha_->Output();
  std::size_t told = 0;
  for (std::size_t at = 0; (at = served.find("\nobse 1\n", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 1u) << "only one channel was told\n" << served;
  ExpectCaptureDecodes(a_.root() / "capture.btsnoop");
}

// A user that opens a new channel from the closed event of its last one: the library deleted the
// closed channel's entry before the event, so the engine closes nothing there; the new channel
// (whose handle the open just wrote) stays open and serves.
TEST_F(ObexHosts, AChannelReopenedFromTheCloseEventStaysOpen) {
  // A raw server channel of B's host holds the first entry, so that the client's channels are not
  // handle 0.
  Ask(*bravo_, "user", "user ");
  EXPECT_NE(Ask(*bravo_, "server 9", "server "), "failed");
  Connect();
  if (HasFatalFailure()) return;
  Request("disconnect", "obce 4 reason 32");
  Ask(*bravo_, "obex reopen-on-close", "obex reopen armed");
  Ask(*bravo_, "obex close", "obex close 2");
  Expect(*bravo_, "obce 2");
  Expect(*bravo_, "obex reopened 2");
  Expect(*bravo_, "obce 1", kTransferMs);
  Ask(*bravo_, "obex connect", "obex request 2");
  Expect(*bravo_, "obce 4 reason 32");
  Request("setpath docs 0", "obce 4 reason 32");
  EXPECT_TRUE(fs::is_directory(Served() / "docs"));
  EXPECT_FALSE(bravo_->WaitLine("obce 2", 0)) << bravo_->Output();
}

TEST_F(ObexHosts, LinkLossEndsTheRunningRequest) {
  Connect();
  if (HasFatalFailure()) return;
  WriteRandom(Served() / "huge.bin", 8 << 20, 9);
  fs::create_directories(BravoFiles());
  Ask(*bravo_, "obex get huge.bin C:\\files\\huge.bin", "obex request 2");
  Expect(*alpha_, "obse 6");
  alpha_->Stop();  // the server's machine goes away mid-GET
  alpha_.reset();
  Expect(*bravo_, "obce 5 reason 128", kTransferMs);
  EXPECT_FALSE(bravo_->WaitLine("obce 2", 2000));  // no disconnect event for that close
}

TEST_F(ObexHosts, LinkLossDuringAPutAbortsThenDisconnects) {
  Connect();
  if (HasFatalFailure()) return;
  WriteRandom(BravoFiles() / "huge.bin", 8 << 20, 9);
  Ask(*bravo_, "obex put C:\\files\\huge.bin huge.bin", "obex request 2");
  Expect(*alpha_, "obse 5");
  bravo_->Stop();  // the client's machine goes away mid-PUT
  bravo_.reset();
  Expect(*alpha_, "obse 3 huge.bin", kTransferMs);
  Expect(*alpha_, "obse 2", kTransferMs);
}

}  // namespace
}  // namespace lorrin::testing
