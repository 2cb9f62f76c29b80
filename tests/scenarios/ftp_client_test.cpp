// The FTP client of the shipped server, driven by an automation client through
// Tarnwell.BTFTPApi, against Debian's obexftpd behind an inward bridge in a namespace of its own:
// the session opens, the listing arrives decoded with the folder's files, a file comes whole, a
// file is deleted, and a folder change, which obexftpd answers 0x51 unseen, is reported.
// Real clock and real processes; every wait is for an event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/radio/service/bridged_peers.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/bt_cfg.h"
#include "tests/scenarios/radio_scenario_fixture.h"

namespace {

using scenarios::ClassGuidHex;
using scenarios::ClientProcess;
using scenarios::EventArgs;
using scenarios::HexBytes;
using scenarios::HexToBytes;
using tarnwell::automation::testing::Ask;

class FtpClientScenario : public scenarios::RadioScenarioFixture {};

std::vector<char> FilePattern(std::size_t n) {
  std::vector<char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 11 + i / 307);
  return bytes;
}

void WriteHostFile(const std::filesystem::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> ReadFileOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A listing event's characters (2 bytes each, little-endian) as UTF-8.
std::string ListingText(const std::string& bytesArg) {
  const std::size_t equals = bytesArg.find('=');
  if (equals == std::string::npos) return "";
  const std::vector<std::uint8_t> bytes = HexToBytes(bytesArg.substr(equals + 1));
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return platform::text::Utf16ToUtf8(text);
}

TEST_F(FtpClientScenario, ObexftpdListsGivesAndDeletesAndItsUnseenSetpathIsReported) {
  Machines m;
  ClientProcess client;
  ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&client}));
  {
    tarnwell::CBTAppCfg transfer;  // A's FTP client application record
    std::string subkey;
    if (!transfer.FindByUuid(subkey, 0x1106)) {
      transfer.m_uuid = 0x1106;
      transfer.m_name = "File Transfer";
      transfer.m_guidText = "{00001106-0000-1000-8000-00805F9B34FB}";
      ASSERT_EQ(transfer.SaveAs("0099"), ERROR_SUCCESS);
    }
  }
  ASSERT_TRUE(scenarios::CreateWithEvents(*client, "ftp", "Tarnwell.BTFTPApi")) << client->Describe();
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Got", nullptr));

  const std::filesystem::path folder = platform::testing::MakeTempDir("obexftpd");
  const std::vector<char> hello = FilePattern(3000);
  WriteHostFile(folder / "hello.txt", hello);
  WriteHostFile(folder / "gone.txt", FilePattern(5));
  std::string error;
  platform::radio::bridged::BridgedObexftpd server = platform::radio::bridged::StartBridgedObexftpd(folder, &error);
  ASSERT_TRUE(server.process) << error;
  const std::string peer = HexBytes(server.address);

  ASSERT_EQ(Ask(*client, "call ftp FTP_ClientOpen " + peer + " " + ClassGuidHex(0x1106) + " \"FTP\" &0",
                "ftp.FTP_ClientOpen="),
            "0x00000000 out4=65536")
      << client->Describe();
  const auto opened = client->WaitLine("event ftp.OnOpen=", 60000);
  ASSERT_TRUE(opened) << client->Describe() << trace_.All();
  ASSERT_EQ(*opened, "65536,0") << trace_.All();

  ASSERT_EQ(Ask(*client, "call ftp FTP_FolderListing 65536", "ftp.FTP_FolderListing="), "0x00000000");
  const auto listed = client->WaitLine("event ftp.OnFolderListing=", 60000);
  ASSERT_TRUE(listed) << client->Describe() << trace_.All();
  const std::vector<std::string> listing = EventArgs(*listed);
  ASSERT_EQ(listing.size(), 4u) << *listed;
  EXPECT_EQ(listing[3], "0");
  const std::string text = ListingText(listing[1]);
  EXPECT_EQ(std::to_string(platform::text::Utf8ToUtf16(text).size()), listing[2]);
  EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
  EXPECT_NE(text.find("name=\"hello.txt\""), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"gone.txt\""), std::string::npos) << text;
  EXPECT_NE(text.find("</folder-listing>"), std::string::npos) << text;
  EXPECT_EQ(text.find('\0'), std::string::npos);

  ASSERT_EQ(Ask(*client, "call ftp FTP_GetFile 65536 \"hello.txt\" \"C:\\Got\"", "ftp.FTP_GetFile="), "0x00000000");
  const auto got = client->WaitLine("event ftp.OnGet=", 60000);
  ASSERT_TRUE(got) << client->Describe() << trace_.All();
  EXPECT_EQ(*got, "65536,\"hello.txt\",0");
  EXPECT_EQ(ReadFileOf(m.alphaMachine.root() / "drive_c" / "Got" / "hello.txt"), hello);

  ASSERT_EQ(Ask(*client, "call ftp FTP_DeleteFile 65536 \"gone.txt\"", "ftp.FTP_DeleteFile="), "0x00000000");
  const auto deleted = client->WaitLine("event ftp.OnDelete=", 60000);
  ASSERT_TRUE(deleted) << client->Describe() << trace_.All();
  EXPECT_EQ(*deleted, "65536,\"gone.txt\",0");
  EXPECT_FALSE(std::filesystem::exists(folder / "gone.txt"));

  ASSERT_EQ(Ask(*client, "call ftp FTP_ChangeFolder 65536 \"sub\"", "ftp.FTP_ChangeFolder="), "0x00000000");
  const auto changed = client->WaitLine("event ftp.OnChangeFolder=", 60000);
  ASSERT_TRUE(changed) << client->Describe() << trace_.All();
  EXPECT_EQ(*changed, "65536,3,\"sub\"," + std::to_string(static_cast<LONG>(0x81000113)));

  ASSERT_EQ(Ask(*client, "call ftp FTP_ClientClose 65536", "ftp.FTP_ClientClose="), "0x00000000");
  const auto closed = client->WaitLine("event ftp.OnClose=", 60000);
  ASSERT_TRUE(closed) << client->Describe() << trace_.All();
  EXPECT_EQ(*closed, "65536,0");

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, m.server));
  server.process.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
