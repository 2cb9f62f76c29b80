// The folder context over the machine's drive: the root check against hostile paths, the parent
// of the current folder, and reading, writing and abandoning a file.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/ftp/ftp_folder.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/test_support.h"

namespace tarnwell {
namespace {

// Gives each test a drive with C:\Share, a subfolder in it, and the sibling C:\ShareX, whose name
// begins like the root's.
class FtpFolder : public testing::ConfigTest {
 protected:
  FtpFolder() {
    CreateDirectoryW(u"C:\\Share", nullptr);
    CreateDirectoryW(u"C:\\Share\\Sub", nullptr);
    CreateDirectoryW(u"C:\\ShareX", nullptr);
  }
  testing::GkiFixture gki_;
};

TEST_F(FtpFolder, OnlyTheRootAndWhatLiesBelowItAreInside) {
  // inside is the answer expected when the root itself counts, below the answer when it does not.
  // They differ only for a path that resolves to the root.
  struct Case {
    const char16_t* root;
    const char16_t* path;
    bool inside;
    bool below;
  };
  const Case cases[] = {
      {u"C:\\Share", u"C:\\Share", true, false},
      {u"C:\\Share", u"c:\\share\\", true, false},  // case and a trailing separator
      {u"C:\\Share", u"C:\\Share\\a.txt", true, true},
      {u"C:\\Share", u"C:\\SHARE\\Sub\\b.txt", true, true},
      {u"C:\\Share\\", u"C:\\Share\\a.txt", true, true},
      {u"C:\\Share", u"C:\\ShareX\\a.txt", false, false},  // a sibling whose name starts alike
      {u"C:\\Share", u"C:\\Share\\..\\x.txt", false, false},
      {u"C:\\Share", u"C:\\Share\\Sub\\..\\..\\x.txt", false, false},
      {u"C:\\Share", u"C:\\Share\\Sub\\..\\a.txt", true, true},
      {u"C:\\Share", u"C:\\", false, false},
      {u"C:\\Share", u"C:\\Share\\a.txt.", true, true},   // Windows trims the dot
      {u"C:\\Share", u"D:\\Share\\a.txt", false, false},
      {u"C:\\Share", u"", false, false},
      {u"", u"C:\\Share\\a.txt", false, false},        // no root holds nothing
      {u"Share", u"Share\\a.txt", false, false},       // nor does a relative one
      {u"C:\\", u"C:\\Share\\a.txt", true, true},
      {u"C:\\", u"C:\\", true, false},
  };
  for (const Case& c : cases) {
    // The result is compared with FALSE first, so that bool meets bool whatever nonzero value the
    // BOOL carries.
    EXPECT_EQ(FTP_IsInsideRoot(c.root, c.path, TRUE) != FALSE, c.inside)
        << platform::text::Utf16ToUtf8(c.root) << " | " << platform::text::Utf16ToUtf8(c.path);
    EXPECT_EQ(FTP_IsInsideRoot(c.root, c.path, FALSE) != FALSE, c.below)
        << platform::text::Utf16ToUtf8(c.root) << " | " << platform::text::Utf16ToUtf8(c.path);
  }
  EXPECT_FALSE(FTP_IsUsableRoot(u""));
  EXPECT_FALSE(FTP_IsUsableRoot(u"Share"));
  // A drive letter without a separator is relative to that drive's current folder; it fails
  // because the third unit is no separator.
  EXPECT_FALSE(FTP_IsUsableRoot(u"C:Share"));
  EXPECT_TRUE(FTP_IsUsableRoot(u"C:\\Share"));
  EXPECT_TRUE(FTP_IsUsableRoot(u"\\\\server\\share"));
}

TEST_F(FtpFolder, TheContextStartsAtTheRootAndBacksUpToItsParent) {
  tFTP_FOLDER_CTX ctx;
  FTP_InitFolderContext(&ctx, u"C:\\Share\\");
  EXPECT_EQ(std::u16string(ctx.root), u"C:\\Share");
  EXPECT_EQ(std::u16string(ctx.current), u"C:\\Share");
  // Eight units, counted without the terminator: the trailing separator of the given root is gone.
  EXPECT_EQ(ctx.current_len, 8u);
  EXPECT_EQ(ctx.kind, FTP_KIND_NONE);
  // The last backslash is at index 2, so the parent keeps two units and no separator.
  ASSERT_TRUE(FTP_FolderBackup(&ctx));
  EXPECT_EQ(std::u16string(ctx.path), u"C:");
  EXPECT_EQ(ctx.path_len, 2u);

  // With no backslash in the current folder there is no parent; the x planted in path shows that a
  // refusal leaves it untouched.
  FTP_InitFolderContext(&ctx, u"Share");
  ctx.path[0] = u'x';
  ctx.path[1] = 0;
  EXPECT_FALSE(FTP_FolderBackup(&ctx));
  EXPECT_EQ(std::u16string(ctx.path), u"x");
}

TEST_F(FtpFolder, FilesAreReadInBlocksAndAnAbandonedWriteIsDeleted) {
  tFTP_FOLDER_CTX ctx;
  FTP_InitFolderContext(&ctx, u"C:\\Share");
  BYTE error = 0xFF;
  ASSERT_TRUE(FTP_OpenFile(&ctx, u"C:\\Share\\a.bin", u"wb", &error));
  EXPECT_EQ(ctx.writing, 1);
  EXPECT_TRUE(FTP_WriteFile(&ctx, reinterpret_cast<const BYTE*>("hello"), 5));
  // No data counts as success and leaves bytes_done at 5.
  EXPECT_TRUE(FTP_WriteFile(&ctx, nullptr, 0));
  EXPECT_EQ(ctx.bytes_done, 5u);
  FTP_CloseFile(&ctx, FALSE);
  EXPECT_TRUE(btIsFile(u"C:\\Share\\a.bin"));

  ASSERT_TRUE(FTP_OpenFile(&ctx, u"C:\\Share\\a.bin", u"rb", &error));
  EXPECT_EQ(ctx.size, 5u);
  EXPECT_EQ(ctx.kind, FTP_KIND_FILE);
  BYTE* data = nullptr;
  UINT16 room = 0;
  UINT16 count = 0;
  // Five bytes in blocks of three come back as three, then two, then the end. The text starts room
  // bytes into each block, and the test owns each block and must free it.
  ASSERT_EQ(FtpBtReadFile(&ctx, 3, &data, &room, &count), FTP_READ_DATA);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + room), count), "hel");
  GKI_freebuf(data);
  ASSERT_EQ(FtpBtReadFile(&ctx, 3, &data, &room, &count), FTP_READ_DATA);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + room), count), "lo");
  GKI_freebuf(data);
  EXPECT_EQ(FtpBtReadFile(&ctx, 3, &data, &room, &count), FTP_READ_END);
  // The end hands out no block, so there is nothing to free.
  EXPECT_EQ(data, nullptr);
  // A length of 0 is refused as a bad parameter, even at the end of the file.
  EXPECT_EQ(FtpBtReadFile(&ctx, 0, &data, &room, &count), FTP_READ_ERROR);
  FTP_CloseFile(&ctx, TRUE);  // read, so kept
  EXPECT_TRUE(btIsFile(u"C:\\Share\\a.bin"));

  // An empty file reports the end on its first read, not an error.
  ASSERT_TRUE(FTP_OpenFile(&ctx, u"C:\\Share\\empty.bin", u"wb", &error));
  FTP_CloseFile(&ctx, FALSE);
  ASSERT_TRUE(FTP_OpenFile(&ctx, u"C:\\Share\\empty.bin", u"rb", &error));
  EXPECT_EQ(FtpBtReadFile(&ctx, 100, &data, &room, &count), FTP_READ_END);
  FTP_CloseFile(&ctx, FALSE);

  // remove takes effect here because the file was opened with "wb"; closing also clears the path.
  ASSERT_TRUE(FTP_OpenFile(&ctx, u"C:\\Share\\partial.bin", u"wb", &error));
  EXPECT_TRUE(FTP_WriteFile(&ctx, reinterpret_cast<const BYTE*>("xy"), 2));
  FTP_CloseFile(&ctx, TRUE);
  EXPECT_FALSE(btIsFile(u"C:\\Share\\partial.bin"));
  EXPECT_EQ(ctx.path[0], 0);

  // The folder does not exist, so the open fails and the file layer's code reaches the caller.
  EXPECT_FALSE(FTP_OpenFile(&ctx, u"C:\\Nowhere\\x.bin", u"rb", &error));
  EXPECT_EQ(error, BT_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace tarnwell
