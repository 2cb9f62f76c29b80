#include "tarnwell/sync/syncml/workspace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarnwell {
namespace {

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(smltk_WsInit(100000), SMLTK_OK); }
  void TearDown() override { EXPECT_EQ(smltk_WsDestroyAll(), SMLTK_OK); }

  tSMLTK_HANDLE Create(const std::string& name, LONG size) {
    tSMLTK_HANDLE h = 0;
    EXPECT_EQ(smltk_WsCreate(name.c_str(), size, &h), SMLTK_OK) << name;
    return h;
  }
};

TEST_F(Workspace, SecondInitIsRefused) { EXPECT_EQ(smltk_WsInit(0), SMLTK_ERR_WRONG_USAGE); }

TEST_F(Workspace, LimitBoundsTheSumOfOpenBuffers) {
  Create("a", 10000);
  Create("b", 10000);
  Create("c", 10000);
  tSMLTK_HANDLE h = 0;
  EXPECT_EQ(smltk_WsCreate("d", 70001, &h), SMLTK_ERR_NO_MEMORY);
  EXPECT_EQ(smltk_WsCreate("d", 70000, &h), SMLTK_OK);
}

TEST_F(Workspace, NinthBufferAndBadSizesAreRefused) {
  for (int i = 0; i < SMLTK_MAX_BUFFERS; ++i) EXPECT_EQ(Create("b" + std::to_string(i), 100), i + 1);
  tSMLTK_HANDLE h = 0;
  EXPECT_EQ(smltk_WsCreate("ninth", 100, &h), SMLTK_ERR_TOO_MANY_BUFFERS);
  EXPECT_EQ(smltk_WsClose(3), SMLTK_OK);
  EXPECT_EQ(smltk_WsCreate("zero", 0, &h), SMLTK_ERR_INVALID_SIZE);
}

TEST_F(Workspace, HandlesAreReused) {
  EXPECT_EQ(Create("first", 100), 1);
  EXPECT_EQ(Create("second", 100), 2);
  EXPECT_EQ(smltk_WsDestroy("first"), SMLTK_OK);
  EXPECT_EQ(Create("third", 100), 1);
}

TEST_F(Workspace, ConsumeMovesTheRestToTheFront) {
  const tSMLTK_HANDLE h = Create("buf", 64);
  BYTE* p = nullptr;
  ASSERT_EQ(smltk_WsLock(h, SMLTK_WS_WRITE, &p), SMLTK_OK);
  std::memcpy(p, "0123456789", 10);
  ASSERT_EQ(smltk_WsCommit(h, 10), SMLTK_OK);
  ASSERT_EQ(smltk_WsUnlock(h), SMLTK_OK);

  BYTE* read = nullptr;
  ASSERT_EQ(smltk_WsLock(h, SMLTK_WS_READ, &read), SMLTK_OK);
  EXPECT_EQ(smltk_WsConsume(h, 0), SMLTK_OK);
  EXPECT_EQ(smltk_WsConsume(h, 11), SMLTK_ERR_INVALID_SIZE);
  ASSERT_EQ(smltk_WsConsume(h, 4), SMLTK_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read), 6), "456789");
  ASSERT_EQ(smltk_WsUnlock(h), SMLTK_OK);

  LONG used = 0, free = 0;
  EXPECT_EQ(smltk_WsUsedSize(h, &used), SMLTK_OK);
  EXPECT_EQ(smltk_WsFreeSize(h, &free), SMLTK_OK);
  EXPECT_EQ(used, 6);
  EXPECT_EQ(free, 58);
  // The write position follows the unread data.
  ASSERT_EQ(smltk_WsLock(h, SMLTK_WS_WRITE, &p), SMLTK_OK);
  EXPECT_EQ(p, read + 6);
  EXPECT_EQ(smltk_WsCommit(h, 59), SMLTK_ERR_INVALID_SIZE);
  EXPECT_EQ(smltk_WsUnlock(h), SMLTK_OK);
  EXPECT_EQ(smltk_WsDiscard(h), SMLTK_OK);
  EXPECT_EQ(smltk_WsUsedSize(h, &used), SMLTK_OK);
  EXPECT_EQ(used, 0);
}

TEST_F(Workspace, LockingIsNotCounted) {
  const tSMLTK_HANDLE h = Create("buf", 16);
  BYTE* p = nullptr;
  EXPECT_EQ(smltk_WsUnlock(h), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_WsCommit(h, 1), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_WsLock(h, 7, &p), SMLTK_ERR_GENERAL);
  ASSERT_EQ(smltk_WsLock(h, SMLTK_WS_READ, &p), SMLTK_OK);
  EXPECT_EQ(smltk_WsLock(h, SMLTK_WS_READ, &p), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_WsUnlock(h), SMLTK_OK);
  EXPECT_EQ(smltk_WsUnlock(h), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_Workspace()->lastError, SMLTK_ERR_WRONG_USAGE);
}

TEST_F(Workspace, UnknownHandlesAndNames) {
  BYTE* p = nullptr;
  LONG n = 0;
  EXPECT_EQ(smltk_WsLock(5, SMLTK_WS_READ, &p), SMLTK_ERR_INVALID_HANDLE);
  EXPECT_EQ(smltk_WsFreeSize(5, &n), SMLTK_ERR_INVALID_HANDLE);
  EXPECT_EQ(smltk_WsClose(5), SMLTK_ERR_INVALID_HANDLE);
  EXPECT_EQ(smltk_MemDestroy("nothing"), SMLTK_ERR_BLOCK_NOT_FOUND);
  tSMLTK_HANDLE h = 0;
  EXPECT_EQ(smltk_MemOpen("nothing", &h), SMLTK_ERR_BLOCK_NOT_FOUND);
}

TEST_F(Workspace, ClosingALockedBufferFreesIt) {
  const tSMLTK_HANDLE h = Create("buf", 16);
  BYTE* p = nullptr;
  ASSERT_EQ(smltk_WsLock(h, SMLTK_WS_WRITE, &p), SMLTK_OK);
  EXPECT_EQ(smltk_WsDestroy("buf"), SMLTK_OK);
  EXPECT_EQ(smltk_WsLock(h, SMLTK_WS_WRITE, &p), SMLTK_ERR_INVALID_HANDLE);
}

TEST_F(Workspace, BlockLayerRefusesMisuse) {
  tSMLTK_HANDLE h = 0;
  EXPECT_EQ(smltk_MemCreate("m", 0, &h), SMLTK_ERR_INVALID_SIZE);
  ASSERT_EQ(smltk_MemCreate("m", 8, &h), SMLTK_OK);
  EXPECT_EQ(smltk_MemCreate("m", 8, &h), SMLTK_ERR_WRONG_USAGE);
  BYTE* memory = nullptr;
  ASSERT_EQ(smltk_MemLock(h, &memory), SMLTK_OK);
  EXPECT_EQ(smltk_MemResize(h, 32), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_MemDestroy("m"), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_MemUnlock(h), SMLTK_OK);
  EXPECT_EQ(smltk_MemResize(h, 0), SMLTK_ERR_INVALID_SIZE);
  EXPECT_EQ(smltk_MemResize(h, 32), SMLTK_OK);
  EXPECT_EQ(smltk_MemClose(h), SMLTK_OK);
  EXPECT_EQ(smltk_MemClose(h), SMLTK_ERR_WRONG_USAGE);
  EXPECT_EQ(smltk_MemDestroy("m"), SMLTK_OK);
}

}  // namespace
}  // namespace tarnwell
