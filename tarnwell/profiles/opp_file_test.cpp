// The transfer file: opening for writing and reading, blocks read into GKI buffers to the end,
// a written file deleted on a failed transfer, and the cleaning of names.
#include <gtest/gtest.h>

#include <string>

#include "tarnwell/profiles/opp_file.h"
#include "tarnwell/profiles/profiles_fixture.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/test_support.h"

namespace tarnwell {
namespace {

class TransferFile : public testing::ProfilesTest {
 protected:
  // The record starts zeroed, so the path, copied without its terminator, is still followed by
  // one. It must be shorter than record.path.
  static tOPP_FILE Record(const std::u16string& path) {
    tOPP_FILE record{};
    opp_reset_file(&record);
    std::copy(path.begin(), path.end(), record.path);
    return record;
  }
  testing::GkiFixture gki_;
};

TEST_F(TransferFile, WrittenThenReadInBlocks) {
  tOPP_FILE out = Record(u"C:\\Inbox\\data.bin");
  BYTE error = 0xFF;
  ASSERT_TRUE(opp_open_file(&out, u"wb", &error));
  EXPECT_EQ(error, BT_FILE_OK);
  // Refused by the record itself before the file layer is asked; the open file stays usable for
  // the writes below.
  EXPECT_FALSE(opp_open_file(&out, u"wb", &error));  // already open
  EXPECT_EQ(std::u16string(out.file_name), u"data.bin");
  EXPECT_EQ(out.writing, 1);
  const std::string bytes(250, 'z');
  EXPECT_TRUE(opp_write_file(&out, reinterpret_cast<const BYTE*>(bytes.data()), 250));
  EXPECT_TRUE(opp_write_file(&out, nullptr, 0));
  EXPECT_EQ(out.count, 250u);
  opp_close_file(&out, FALSE);
  EXPECT_EQ(out.file, nullptr);
  EXPECT_FALSE(opp_write_file(&out, reinterpret_cast<const BYTE*>("x"), 1));  // closed

  tOPP_FILE in = Record(out.path);
  ASSERT_TRUE(opp_open_file(&in, u"rb", &error));
  EXPECT_EQ(in.writing, 0);
  EXPECT_EQ(in.size, 250u);
  // 250 bytes in blocks of 100 give 100, 100 and 50. The short block is still OPP_READ_DATA; the
  // end shows at the next call.
  const WORD sizes[] = {100, 100, 50};
  for (WORD size : sizes) {
    BYTE* block = nullptr;
    UINT16 room = 0;
    WORD read = 0;
    ASSERT_EQ(opp_read_file(&in, 100, &block, &room, &read), OPP_READ_DATA);
    EXPECT_EQ(read, size);
    // The file holds one repeated letter, so its beginning can stand for any block. The data is
    // looked for room bytes into the buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block + room), read), bytes.substr(0, read));
    GKI_freebuf(block);
  }
  BYTE* block = nullptr;
  UINT16 room = 0;
  // Starts at 7 to show that the call itself sets the count to 0.
  WORD read = 7;
  ASSERT_EQ(opp_read_file(&in, 100, &block, &room, &read), OPP_READ_END);
  EXPECT_EQ(read, 0);
  // The read that finds the end also hands over a buffer, which has to be freed like the others.
  GKI_freebuf(block);
  EXPECT_EQ(in.count, 250u);
  // Bad parameters are refused before a buffer is allocated, so these three calls leave nothing to
  // free.
  EXPECT_EQ(opp_read_file(&in, 0, &block, &room, &read), OPP_READ_ERROR);
  EXPECT_EQ(opp_read_file(&in, 10, nullptr, &room, &read), OPP_READ_ERROR);
  EXPECT_EQ(opp_read_file(&in, 10, &block, nullptr, &read), OPP_READ_ERROR);
  opp_close_file(&in, TRUE);  // read, so kept
  EXPECT_EQ(ReadFile(u"C:\\Inbox\\data.bin"), bytes);
}

TEST_F(TransferFile, FailedTransferDeletesWhatWasWritten) {
  tOPP_FILE out = Record(u"C:\\Inbox\\part.bin");
  ASSERT_TRUE(opp_open_file(&out, u"wb", nullptr));
  opp_write_file(&out, reinterpret_cast<const BYTE*>("half"), 4);
  opp_close_file(&out, TRUE);
  EXPECT_EQ(ReadFile(u"C:\\Inbox\\part.bin"), "<none>");

  tOPP_FILE missing = Record(u"C:\\Inbox\\missing.bin");
  BYTE error = 0;
  EXPECT_FALSE(opp_open_file(&missing, u"rb", &error));
  EXPECT_EQ(error, BT_FILE_NOT_FOUND);
  BYTE* block = nullptr;
  UINT16 room = 0;
  WORD read = 0;
  // The failed open left the handle null, which the read treats as a bad parameter.
  EXPECT_EQ(opp_read_file(&missing, 10, &block, &room, &read), OPP_READ_ERROR);
}

TEST_F(TransferFile, TemporaryFilesAreFreshAndEmpty) {
  LPWSTR first = opp_get_temp_filename();
  LPWSTR second = opp_get_temp_filename();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(std::u16string(first), std::u16string(second));
  // An rfind limited to position 0 is a prefix test.
  EXPECT_EQ(std::u16string(first).rfind(TempFolder() + u"bt", 0), 0u);
  EXPECT_EQ(ReadFile(first), "");
  DeleteFileW(first);
  DeleteFileW(second);
  delete[] first;
  delete[] second;
}

TEST(OppNames, BadCharactersBecomeX) {
  // The hex escape ends before 'k', which is no hex digit, so it yields a single control
  // character.
  std::u16string name = u"a\\b/c:d*e?f<g>h|i\"j\x01k.vcf";
  opp_replace_bad_chars(name.data());
  EXPECT_EQ(name, u"axbxcxdxexfxgxhxixjxk.vcf");
  // Seven units and the terminator fill the array exactly.
  WCHAR out[8];
  opp_name_via_code_page(out, u"abcdefghij", 7);
  EXPECT_EQ(std::u16string(out), u"abcdefg");
}

}  // namespace
}  // namespace tarnwell
