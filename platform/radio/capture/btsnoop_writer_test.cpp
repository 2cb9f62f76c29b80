/*
 * Tests the capture writer by reading its files back and taking the records apart, the blanking of
 * secrets on packets in memory, and the choice of the capture path from the environment or the
 * registry. A virtual clock lets record times be compared exactly. Temporary machines supply the
 * root folder for the files and for relative capture paths.
 */
#include "platform/radio/capture/btsnoop_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/radio/air/hci_packets.h"
#include "platform/radio/capture/capture_redaction.h"
#include "platform/radio/capture/capture_setting.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

namespace platform::radio::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as empty, so a missing capture fails the comparisons that
// follow.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Record {
  std::uint32_t original = 0;
  std::uint32_t included = 0;
  std::uint32_t flags = 0;
  std::uint32_t drops = 0;
  std::int64_t timestamp = 0;
  Bytes data;
};

// The records after the 16-byte file header.
std::vector<Record> Records(const Bytes& file) {
  std::vector<Record> records;
  bytes::ByteReader in(file);
  in.Skip(16);
  // A record counts only if its head and all its data could be read. One cut short at the end of
  // the file leaves the reader in error, and the check after the loop then fails the test instead
  // of quietly returning fewer records.
  while (in.ok() && !in.AtEnd()) {
    Record record;
    record.original = in.U32Be();
    record.included = in.U32Be();
    record.flags = in.U32Be();
    record.drops = in.U32Be();
    record.timestamp = static_cast<std::int64_t>(in.U64Be());
    auto data = in.Take(record.included);
    record.data.assign(data.begin(), data.end());
    if (in.ok()) records.push_back(std::move(record));
  }
  EXPECT_TRUE(in.ok());
  return records;
}

class BtsnoopWriterTest : public ::testing::Test {
 protected:
  // The order of these members matters: path_ is built from machine_, and writer_, declared last,
  // is destroyed first and closes its file while the machine still exists.
  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = false}};
  platform::testing::TempMachine machine_;
  std::filesystem::path path_ = machine_.root() / "radio.btsnoop";
  BtsnoopWriter writer_;
};

TEST_F(BtsnoopWriterTest, HeaderAndRecordsWithDirectionKindAndTime) {
  ASSERT_TRUE(writer_.Open(path_));
  // After the magic come version 1 and datalink 0x03EA, which is 1002, both with the high byte
  // first.
  const Bytes header = {'b', 't', 's', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 1, 0, 0, 0x03, 0xEA};
  // The writer is still open here, so the header cannot be waiting in a buffer.
  EXPECT_EQ(ReadFile(path_), header);  // written at once

  struct Case {
    Direction direction;
    Bytes packet;
    std::uint32_t flags;
  };
  // Bit 0 marks a packet from the controller and bit 1 a command or event, so the four
  // combinations of direction and kind all occur.
  const std::vector<Case> cases = {
      {Direction::kSent, hci::CommandPacket(hci::cmd::Reset{}), 0x02},
      {Direction::kReceived, hci::EventPacket(hci::evt::CommandStatus{0, 1, hci::op::kReset}), 0x03},
      {Direction::kSent, hci::AclPacket(0x0001, 0x02, 0, Bytes{1, 2, 3}), 0x00},
      {Direction::kReceived, hci::AclPacket(0x0001, 0x02, 0, Bytes{4}), 0x01},
      {Direction::kReceived, hci::ScoPacket(0x0002, 0, Bytes(30, 0x55)), 0x01},
  };
  std::vector<std::int64_t> expectedTimes;
  for (const auto& c : cases) {
    // Worked out before the write, with the clock standing still between the two, so the stored
    // time must match to the microsecond.
    expectedTimes.push_back((clock::NowFileTime() - calendar::kUnixEpochTicks) / 10 + 0x00DCDDB30F2F8000);
    ASSERT_TRUE(writer_.Write(c.direction, c.packet));
    clock_.Advance(1500);
  }
  auto records = Records(ReadFile(path_));
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].original, cases[i].packet.size());
    EXPECT_EQ(records[i].included, cases[i].packet.size());
    EXPECT_EQ(records[i].flags, cases[i].flags);
    EXPECT_EQ(records[i].drops, 0u);
    EXPECT_EQ(records[i].timestamp, expectedTimes[i]);
    EXPECT_EQ(records[i].data, cases[i].packet);
  }
  // The clock was advanced by 1500 ms after the first write, which is 1,500,000 microseconds.
  EXPECT_EQ(records[1].timestamp - records[0].timestamp, 1'500'000);
}

TEST_F(BtsnoopWriterTest, FileIsTheOwnersAndFailuresAreReported) {
  EXPECT_FALSE(writer_.Write(Direction::kSent, hci::CommandPacket(hci::cmd::Reset{})));
  {
    // The block closes the stream, so the old content is in the file before Open empties it.
    std::ofstream existing(path_);
    existing << "old";
  }
  ::chmod(path_.c_str(), 0644);
  ASSERT_TRUE(writer_.Open(path_));
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mode given to open applies only to a file it creates; this one existed with 0644, so the
  // writer must have changed it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(path_).size(), 16u);  // the old content is gone
  // An empty packet has no type byte and is refused even while the capture is open.
  EXPECT_FALSE(writer_.Write(Direction::kSent, Bytes{}));
  writer_.Close();
  writer_.Close();
  EXPECT_FALSE(writer_.IsOpen());
  EXPECT_FALSE(writer_.Write(Direction::kSent, hci::CommandPacket(hci::cmd::Reset{})));
  // Open does not create missing folders.
  EXPECT_FALSE(writer_.Open(machine_.root() / "no such folder" / "x.btsnoop"));
}

TEST(CaptureRedactionTest, LinkKeysAndPinsAreBlankedAndNothingElse) {
  const auto addr = *hci::BdAddr::Parse("00:11:22:33:44:55");
  hci::LinkKey key;
  key.fill(0xAA);
  hci::cmd::PinCodeRequestReply pin;
  pin.addr = addr;
  pin.pinLength = 4;
  pin.pin = {'1', '2', '3', '4'};
  // The opcode's two bytes follow the packet type, then the length 45: one count byte and two
  // entries of 6 address and 16 key bytes, 1 + 2 * 22. The returned keys below have one entry, so
  // 23.
  Bytes twoKeys = {0x01, 0x11, 0x0C, 45, 2};
  for (int i = 0; i < 2; ++i) {
    twoKeys.insert(twoKeys.end(), 6, 0x66);
    twoKeys.insert(twoKeys.end(), 16, 0xAA);
  }
  Bytes returned = {0x04, hci::ev::kReturnLinkKeys, 23, 1};
  returned.insert(returned.end(), 6, 0x66);
  returned.insert(returned.end(), 16, 0xAA);

  struct Case {
    const char* name;
    Bytes packet;
    std::vector<std::pair<std::size_t, std::size_t>> secrets;  // offset, size
  };
  // Offsets count from the type byte. A command has 4 bytes before its parameters and an event 3;
  // the address adds 6. The PIN reply has a length byte as well, hence 4 + 7, and its whole
  // 16-byte field is blanked though the PIN has 4 digits. The ACL packet carries the same 0xAA
  // bytes as the keys and must stay as it is.
  const std::vector<Case> cases = {
      {"link key notification", hci::EventPacket(hci::evt::LinkKeyNotification{addr, key, 0}), {{3 + 6, 16}}},
      {"link key reply", hci::CommandPacket(hci::cmd::LinkKeyRequestReply{addr, key}), {{4 + 6, 16}}},
      {"pin reply", hci::CommandPacket(pin), {{4 + 7, 16}}},
      {"stored keys written", twoKeys, {{5 + 6, 16}, {5 + 22 + 6, 16}}},
      {"stored keys returned", returned, {{4 + 6, 16}}},
      {"ACL data", hci::AclPacket(1, 2, 0, Bytes(30, 0xAA)), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes blanked = c.packet;
    BlankSecrets(blanked);
    ASSERT_EQ(blanked.size(), c.packet.size());
    for (std::size_t i = 0; i < blanked.size(); ++i) {
      bool secret = false;
      for (auto [at, size] : c.secrets) secret = secret || (i >= at && i < at + size);
      EXPECT_EQ(blanked[i], secret ? 0 : c.packet[i]) << "byte " << i;
    }
    // Cut short anywhere: blanked as far as it goes, never beyond.
    for (std::size_t cut = 0; cut < c.packet.size(); ++cut) {
      // The cuts run from an empty packet to one byte short, including those where the length byte
      // promises more than is there.
      Bytes part(c.packet.begin(), c.packet.begin() + static_cast<std::ptrdiff_t>(cut));
      BlankSecrets(part);
      EXPECT_EQ(part.size(), cut);
    }
  }
}

TEST(CaptureSettingTest, EnvironmentFirstThenTheMachinesSetting) {
  platform::testing::TempMachine machine;
  // A value inherited from the shell would win over the registry and decide the result.
  unsetenv(kCaptureEnvironmentVariable);
  EXPECT_FALSE(CapturePath());

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Platform\\Radio", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string relative = u"captures/radio.btsnoop";
  // The size is in bytes and includes the terminating zero: 22 characters and the zero make 46.
  ASSERT_EQ(RegSetValueExW(key, u"Capture", 0, REG_SZ, reinterpret_cast<const BYTE*>(relative.c_str()),
                           static_cast<DWORD>((relative.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  // A relative setting is taken from the machine's root, while the absolute path from the
  // environment below is used unchanged.
  EXPECT_EQ(CapturePath(), machine.root() / "captures/radio.btsnoop");
  auto writer = OpenMachineCapture();  // the folder is made
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->IsOpen());
  EXPECT_TRUE(std::filesystem::exists(machine.root() / "captures/radio.btsnoop"));

  setenv(kCaptureEnvironmentVariable, "/tmp/run.btsnoop", 1);
  EXPECT_EQ(CapturePath(), std::filesystem::path("/tmp/run.btsnoop"));
  // Cleared so that the last checks reach the registry again.
  unsetenv(kCaptureEnvironmentVariable);

  const DWORD notText = 1;
  ASSERT_EQ(RegSetValueExW(key, u"Capture", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&notText), sizeof notText),
            ERROR_SUCCESS);
  // A value that is not text counts as no setting, so there is no path and no writer.
  EXPECT_FALSE(CapturePath());
  EXPECT_FALSE(OpenMachineCapture());
  RegCloseKey(key);
}

}  // namespace
}  // namespace platform::radio::capture
