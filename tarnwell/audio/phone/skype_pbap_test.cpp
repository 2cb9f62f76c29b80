// The collection read from the machine's file: absent Skype, the lists a call history splits into,
// the alphabetical order, the number lookup, and readers racing a clear.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/testing/temp_machine.h"
#include "tarnwell/audio/phone/skype_pbap.h"

namespace tarnwell {
namespace {

// The collection outlives a test because it is global to the process, so TearDown clears it lest
// the next test find these contacts.
class SkypePbap : public ::testing::Test {
 protected:
  void TearDown() override { BtSkypePBAPClearCollection(); }
  // The folder is created first because opening a stream does not create directories. The
  // temporary stream closes at the end of its statement, so the text is on file before a
  // collection is started.
  void Write(const std::string& text) {
    std::filesystem::create_directories(SkypePbapSourceFile().parent_path());
    std::ofstream(SkypePbapSourceFile(), std::ios::binary) << text;
  }
  platform::testing::TempMachine machine_;
};

TEST_F(SkypePbap, WithoutSkypeThereIsNoCollection) {
  EXPECT_EQ(BtSkypeStartPBAPCollection(), 0);
  EXPECT_EQ(BtSkypePBAPFetchNumberOfUsers(), 0);
  EXPECT_EQ(BtSkypePBAPFetchNumberOfCombinedCalls(), 0);
  tSKYPE_PBAP_USER user{};
  EXPECT_EQ(BtSkypePBAPFetchUserEntry(0, &user, 0), 0);
}

TEST_F(SkypePbap, ContactsAndTheCallListsComeFromTheFile) {
  // The doubled backslash puts an escaped line break in the file, not a real one, which would end
  // the record. The four calls have types 1, 2, 3 and 2: one missed, two incoming, one outgoing.
  Write("C\tzoe.k\tZoe K\t+441\tline one\\nline two\t\t\t+4477\n"
        "C\tadam\tadam b\t+442\t\t+4420\t\t\n"
        "L\t+441\t1000\t1\n"
        "L\t+442\t2000\t2\n"
        "L\tunknown\t3000\t3\n"
        "L\t+441\t4000\t2\n");
  ASSERT_EQ(BtSkypeStartPBAPCollection(), 1);
  EXPECT_EQ(BtSkypePBAPFetchNumberOfUsers(), 2);
  EXPECT_EQ(BtSkypePBAPFetchNumberOfMissedCalls(), 1);
  EXPECT_EQ(BtSkypePBAPFetchNumberOfIncomingCalls(), 2);
  EXPECT_EQ(BtSkypePBAPFetchNumberOfOutgoingCalls(), 1);
  EXPECT_EQ(BtSkypePBAPFetchNumberOfCombinedCalls(), 4);

  tSKYPE_PBAP_USER user{};
  ASSERT_EQ(BtSkypePBAPFetchUserEntry(0, &user, 0), 1);
  EXPECT_STREQ(user.display_name, "Zoe K");
  EXPECT_STREQ(user.note, "line one\r\nline two");
  EXPECT_STREQ(user.mobile, "+4477");
  ASSERT_EQ(BtSkypePBAPFetchUserEntry(0, &user, 1), 1);
  EXPECT_STREQ(user.display_name, "adam b");  // alphabetical without regard to case
  EXPECT_EQ(BtSkypePBAPFetchUserEntry(2, &user, 0), 0);

  tSKYPE_PBAP_CALL call{};
  // The incoming calls are those at 2000 and 4000, so index 1 is the later one.
  ASSERT_EQ(BtSkypePBAPFetchLogEntry(SKYPE_LIST_INCOMING, 1, &call), 1);
  EXPECT_EQ(call.time, 4000u);
  ASSERT_EQ(BtSkypePBAPFetchLogEntry(SKYPE_LIST_COMBINED, 2, &call), 1);
  EXPECT_STREQ(call.number, "unknown");
  EXPECT_EQ(BtSkypePBAPFetchLogEntry(5, 0, &call), 0);
  EXPECT_EQ(BtSkypePBAPFetchLogEntry(SKYPE_LIST_MISSED, 1, &call), 0);

  ASSERT_EQ(BtSkypePBAPFetchLogUserEntry("zoe", &user), 1);
  EXPECT_STREQ(user.display_name, "Zoe K");
  // The text is no prefix of either handle, and the contacts' numbers are not searched, so the
  // text itself comes back in the record.
  EXPECT_EQ(BtSkypePBAPFetchLogUserEntry("+449", &user), 0);
  EXPECT_STREQ(user.handle, "+449");
  EXPECT_STREQ(user.number, "+449");
  EXPECT_STREQ(user.display_name, "");

  BtSkypePBAPClearCollection();
  EXPECT_EQ(BtSkypePBAPFetchNumberOfUsers(), 0);
  EXPECT_EQ(BtSkypePBAPFetchUserEntry(0, &user, 0), 0);
}

// Readers get whole copies while another thread clears and refills the collection.
TEST_F(SkypePbap, ReadersSurviveClears) {
  std::string text;
  // With 200 contacts, index 150 is in range whenever a collection is present.
  for (int i = 0; i < 200; ++i) text += "C\th" + std::to_string(i) + "\tName " + std::to_string(i) + "\t+1\n";
  Write(text);
  ASSERT_EQ(BtSkypeStartPBAPCollection(), 1);
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    for (int i = 0; i < 200; ++i) {
      BtSkypePBAPClearCollection();
      BtSkypeStartPBAPCollection();
    }
    stop = true;
  });
  while (!stop) {
    tSKYPE_PBAP_USER user{};
    // A fetch that falls between the clear and the refill returns 0 and is no failure; the name is
    // checked when a copy was delivered.
    if (BtSkypePBAPFetchUserEntry(150, &user, 1)) {
      EXPECT_EQ(std::strncmp(user.display_name, "Name ", 5), 0);
    }
  }
  clearer.join();
}

}  // namespace
}  // namespace tarnwell
