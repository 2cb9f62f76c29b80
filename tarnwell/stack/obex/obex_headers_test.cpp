/*
 * Exercises header sets through their public functions: the application-parameter list, clearing
 * and freeing, body buffers with room in front, and the Type and Name checks. The list tests add
 * parameters whose value repeats their tag and read them back by index, so a lost or misplaced
 * parameter shows up. Many tests also look at how many buffers the GKI pools have in use, which
 * exposes blocks kept too long. Every test must therefore give back what it allocates, either
 * through the set or on its own when the set does not own the buffer.
 */
#include "tarnwell/stack/obex/obex_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_testing.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/obex/obex_test_support.h"

namespace tarnwell {
namespace {

using obex_testing::GkiBytes;
using obex_testing::GkiText;
using obex_testing::GkiUnicode;

// Adds nothing to the shared fixture; it gives these tests their own suite name.
class ObexHeaders : public obex_testing::GkiTest {};

// The tags of the application parameters in list order.
std::vector<int> AppTags(tOBEX_HEADERS* h) {
  // Each tag is looked up by index, so the chain is walked afresh every time. A null result is
  // recorded as -1, which no 8-bit tag can equal, so a broken chain fails the comparison.
  std::vector<int> tags;
  for (UINT32 i = 0; i < h->app_param_count; ++i) {
    const tOBEX_TRIPLET* p_t = OBEX_GetAppParam(h, i);
    tags.push_back(p_t == nullptr ? -1 : p_t->tag);
  }
  return tags;
}

// The one value byte equals the tag, which lets a test check that a value moved together with its
// tag. A failed assertion here leaves only this helper, not the calling test.
void AddTagged(tOBEX_HEADERS* h, int tag) {
  tOBEX_TRIPLET* p_t = OBEX_AddAppParam(h);
  ASSERT_NE(p_t, nullptr);
  p_t->tag = static_cast<UINT8>(tag);
  p_t->len = 1;
  p_t->p_value = GkiBytes({static_cast<BYTE>(tag)});
}

TEST_F(ObexHeaders, AFourthApplicationParameterChainsABlockAndRemovingOneUnchainsIt) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  for (int tag = 0; tag < 4; ++tag) AddTagged(h, tag);
  // The third parameter had tag 2, so tag 0 and length 0 show that the slot has become a link.
  EXPECT_EQ(h->app_param[2].tag, 0);
  EXPECT_EQ(h->app_param[2].len, 0);
  auto* p_block = reinterpret_cast<tOBEX_TRIPLET*>(h->app_param[2].p_value.get());
  ASSERT_NE(p_block, nullptr);
  EXPECT_EQ(p_block[0].tag, 2);  // the third moved into the block
  EXPECT_EQ(p_block[1].tag, 3);
  EXPECT_EQ(AppTags(h), (std::vector<int>{0, 1, 2, 3}));

  // Three parameters remain, so the list must fold back: tag 3 ends in the in-place slot that held
  // the link.
  OBEX_RemoveAppParam(h, 1);
  EXPECT_EQ(AppTags(h), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(h->app_param[2].tag, 3);  // in place again, the block freed (checked at the end)
  // Reading the byte shows that the value pointer came along with the tag when the block was given
  // up.
  EXPECT_EQ(*h->app_param[2].p_value, 3);
  EXPECT_EQ(OBEX_GetAppParam(h, 3), nullptr);
  OBEX_FreeHeaders(h);
}

// Runs the same additions and removals on the list and on a plain vector and compares them after
// every step. The fixed seed makes a failing step repeatable.
TEST_F(ObexHeaders, ApplicationParameterListFollowsAPlainListThroughAddsAndRemoves) {
  std::mt19937 random(5102);
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  std::vector<int> model;
  int next_tag = 0;
  for (int step = 0; step < 2000; ++step) {
    // Three draws in five add, so the list tends to grow. At 40 entries a removal is forced, and
    // an empty list forces an addition.
    const bool add = model.empty() || (model.size() < 40 && random() % 5 < 3);
    if (add) {
      // The tag is one byte wide, so the running number is cut to 8 bits in both the list and the
      // model.
      AddTagged(h, next_tag & 0xFF);
      model.push_back(next_tag & 0xFF);
      ++next_tag;
    } else {
      const auto index = static_cast<UINT32>(random() % (model.size() + 1));  // sometimes one past the end
      OBEX_RemoveAppParam(h, index);
      // An index equal to the size must leave the list untouched, so the model skips it too.
      if (index < model.size()) model.erase(model.begin() + index);
    }
    ASSERT_EQ(AppTags(h), model) << "step " << step;
    // The flag has to follow the list in both directions: on with the first parameter, off with
    // the last.
    ASSERT_EQ((h->flags & OBEX_HF_APP_PARAMS) != 0, !model.empty()) << "step " << step;
    for (UINT32 i = 0; i < model.size(); ++i) ASSERT_EQ(*OBEX_GetAppParam(h, i)->p_value, model[i]);
    // Only the blocks the list needs are held: every buffer beyond the set and the values.
    const int blocks = model.size() <= 3 ? 0 : static_cast<int>(model.size() - 1) / 2;
    const auto in_use = obex_testing::PoolsInUse();
    int total = 0;
    for (int n : in_use) total += n;
    // The total is the set, one buffer per value and the chained blocks. Seven parameters need (7
    // - 1) / 2 = 3 blocks, as two stay in place and the other five fill two and a half, giving 1 +
    // 7 + 3 = 11 buffers.
    ASSERT_EQ(total, 1 + static_cast<int>(model.size()) + blocks) << "step " << step;
  }
  OBEX_FreeHeaders(h);
}

// Five parameters take two chained blocks, so removing the first shifts across both block borders
// and then releases the last block.
TEST_F(ObexHeaders, RemovingTheFirstOfFiveKeepsTheOrder) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  for (int tag = 0; tag < 5; ++tag) AddTagged(h, tag);
  OBEX_RemoveAppParam(h, 0);
  EXPECT_EQ(AppTags(h), (std::vector<int>{1, 2, 3, 4}));
  // The four remaining parameters have indexes 0 to 3, so 4 is the first one past the end.
  OBEX_RemoveAppParam(h, 4);  // not below the count: nothing
  EXPECT_EQ(AppTags(h), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(OBEX_GetAppParam(h, 4), nullptr);
  OBEX_FreeHeaders(h);
}

TEST_F(ObexHeaders, ClearingRemovesOnlyTheNamedKindsAndKeepsConnectionIdAndFourByteTime) {
  tOBEX_HEADERS* h = obex_testing::EveryHeaderKind();
  // The flag is set by hand so that the checks below can see it survive a mask that names every
  // header.
  h->flags |= OBEX_HF_TIME4;
  const UINT32 before = h->flags;
  OBEX_ClearHeaders(h, OBEX_HF_TARGET, TRUE);
  EXPECT_EQ(h->target_count, 0u);
  EXPECT_EQ(h->flags, before & ~OBEX_HF_TARGET);
  // A neighbouring value is checked as well, to show that clearing the targets did not touch it.
  EXPECT_EQ(h->who_len, 16u);

  OBEX_ClearHeaders(h, OBEX_HF_ALL, TRUE);
  EXPECT_EQ(h->flags, OBEX_HF_CONNECTION_ID | OBEX_HF_TIME4);
  EXPECT_EQ(h->name_len, 0u);
  EXPECT_EQ(h->p_body, nullptr);
  EXPECT_EQ(h->app_param_count, 0u);
  EXPECT_EQ(h->user_count, 0u);
  OBEX_FreeHeaders(h);
  // A null set must be accepted without effect.
  OBEX_ClearHeaders(nullptr, OBEX_HF_ALL, TRUE);
}

TEST_F(ObexHeaders, ClearingWithoutFreeingLeavesTheValuesToTheCaller) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  BYTE* p_type = GkiText("x-obex/folder-listing");
  h->flags = OBEX_HF_TYPE;
  h->p_type = p_type;
  // The text has 21 characters and the length counts the zero byte behind it.
  h->type_len = 22;
  OBEX_ClearHeaders(h, OBEX_HF_TYPE, FALSE);
  EXPECT_EQ(h->p_type, nullptr);
  // The Type flag is gone by now, so this frees the set alone and p_type must still be valid for
  // the next call.
  OBEX_FreeHeaders(h);
  OBEX_FreeBuf(p_type);  // still ours
}

TEST_F(ObexHeaders, ABodyWithRoomInFrontIsReadAtItsOffset) {
  EXPECT_EQ(OBEX_AllocBodyBuf(0), nullptr);
  EXPECT_EQ(OBEX_AllocBodyBuf(OBEX_MAX_ROOMY_BODY + 1), nullptr);
  // The longest allowed length is tried next to the one just above it, which pins the limit from
  // both sides.
  BYTE* p_largest = OBEX_AllocBodyBuf(OBEX_MAX_ROOMY_BODY);
  ASSERT_NE(p_largest, nullptr);
  OBEX_FreeBuf(p_largest);

  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  OBEX_SetBody(h, OBEX_AllocBodyBuf(10), 10, FALSE);  // replaced (and freed) below
  BYTE* p_buf = OBEX_AllocBodyBuf(3000);
  ASSERT_NE(p_buf, nullptr);
  const std::vector<BYTE> body(3000, 0x3C);
  // The body is written behind the room, where OBEX_SetBody assumes it starts.
  std::memcpy(p_buf + OBEX_BODY_HEADROOM, body.data(), body.size());
  OBEX_SetBody(h, p_buf, 3000, TRUE);
  // The first body was set as Body. An exact match shows that its bit was replaced and not merely
  // joined by the other.
  EXPECT_EQ(h->flags, OBEX_HF_END_OF_BODY);
  EXPECT_EQ(OBEX_BodyData(h), p_buf + OBEX_BODY_HEADROOM);

  // A copy holds the body's bytes, not the room in front of them.
  tOBEX_HEADERS* copy = obex_copy_headers(h);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->body_len, 3000u);
  EXPECT_EQ(std::vector<BYTE>(OBEX_BodyData(copy), OBEX_BodyData(copy) + copy->body_len), body);
  OBEX_FreeHeaders(copy);

  // Cleared, the set takes a plain body read from its start.
  OBEX_ClearHeaders(h, OBEX_HF_END_OF_BODY, TRUE);
  EXPECT_EQ(h->body_offset, 0u);
  // The fields are filled directly here, without OBEX_SetBodyAt, so reading from the start depends
  // on the offset that the clearing reset.
  h->flags |= OBEX_HF_BODY;
  h->p_body = GkiBytes({1, 2, 3});
  h->body_len = 3;
  EXPECT_EQ(OBEX_BodyData(h), h->p_body.get());
  OBEX_FreeHeaders(h);
}

TEST_F(ObexHeaders, ABodyBlockKeepsWhatRoomItsBufferLeavesInFront) {
  // The rows sit on both sides of each border: the step from a small buffer to a packet-sized one,
  // the length where the full room no longer fits, and the longest body. At OBEX_MAX_ROOMY_BODY +
  // 1 the room is 255 instead of 256.
  const struct {
    UINT32 len;
    bool allocated;
    UINT32 room;
  } cases[] = {
      {0, false, 0},
      {1, true, 0},
      {GKI_POOL_SIZE[2] - GKI_BUF_HDR_SIZE, true, 0},  // the largest body a small buffer holds: copied
      {GKI_POOL_SIZE[2] - GKI_BUF_HDR_SIZE + 1, true, OBEX_BODY_HEADROOM},
      {OBEX_MAX_ROOMY_BODY, true, OBEX_BODY_HEADROOM},
      {OBEX_MAX_ROOMY_BODY + 1, true, OBEX_BODY_HEADROOM - 1},
      {63940, true, OBEX_MAX_BODY_BLOCK - 63940},
      {OBEX_MAX_BODY_BLOCK, true, 0},
      {OBEX_MAX_BODY_BLOCK + 1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    // The odd start value shows that the call writes the room itself, including the 0 it must give
    // when it returns null.
    UINT16 room = 77;
    BYTE* p_buf = OBEX_AllocBodyBlock(c.len, &room);
    EXPECT_EQ(p_buf != nullptr, c.allocated);
    EXPECT_EQ(room, c.room);
    if (p_buf == nullptr) continue;
    EXPECT_GE(GKI_get_buf_size(p_buf), room + c.len);
    // The body's last byte is the buffer's.
    p_buf[room + c.len - 1] = 0xA5;
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    OBEX_SetBodyAt(h, p_buf, room, c.len, FALSE);
    EXPECT_EQ(h->flags, OBEX_HF_BODY);
    EXPECT_EQ(OBEX_BodyData(h), p_buf + room);
    // Reading the marker back through the set checks the offset and the length together; if either
    // were off by one, another byte would be read.
    EXPECT_EQ(OBEX_BodyData(h)[h->body_len - 1], 0xA5);
    OBEX_FreeHeaders(h);
  }
}

TEST_F(ObexHeaders, ABodyBufferWithoutBytesLeavesAnEmptyBody) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  UINT16 room = 0;
  OBEX_SetBodyAt(h, OBEX_AllocBodyBlock(5000, &room), room, 5000, FALSE);  // freed by the next call
  OBEX_SetBodyAt(h, OBEX_AllocBodyBlock(5000, &room), room, 0, TRUE);      // nothing read into it: freed
  EXPECT_EQ(h->flags, OBEX_HF_END_OF_BODY);
  EXPECT_EQ(h->p_body, nullptr);
  EXPECT_EQ(h->body_len, 0u);
  EXPECT_EQ(h->body_offset, 0u);
  // A null buffer with a length of 10, as after a failed allocation, must give an empty body and
  // not a length without data.
  OBEX_SetBodyAt(h, nullptr, 0, 10, FALSE);
  EXPECT_EQ(h->flags, OBEX_HF_BODY);
  EXPECT_EQ(h->body_len, 0u);
  OBEX_FreeHeaders(h);
}

TEST_F(ObexHeaders, TypeComparesWithoutLetterCase) {
  // Results are the text's character minus the value's, wrapped to 16 bits. For "text" against
  // "text/plain" the value has ended, so '/' minus 0 gives 47; the opposite pair gives -47, which
  // is 65489.
  const struct {
    const char* value;  // null: no Type header
    const char* text;
    UINT16 result;
  } cases[] = {
      {"text/x-vCard", "TEXT/X-VCARD", 0},
      {"text/x-vcard", "text/x-vcard", 0},
      {"text/x-vcard", "text/x-vcal", static_cast<UINT16>('L' - 'R')},
      {"text", "text/plain", static_cast<UINT16>('/' - 0)},
      {"text/plain", "text", static_cast<UINT16>(0 - '/')},
      {nullptr, "text", 1},
      {"", "", 1},  // an empty value counts as none
  };
  for (const auto& c : cases) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    if (c.value != nullptr && c.value[0] != '\0') {
      h->flags = OBEX_HF_TYPE;
      h->p_type = GkiText(c.value);
      // The terminating zero is counted, so equal texts also match at that position and end the
      // comparison there.
      h->type_len = static_cast<UINT32>(std::string(c.value).size() + 1);
    } else if (c.value != nullptr) {
      // The flag is set without a buffer or length, which must give the same 1 as a set with no
      // Type at all.
      h->flags = OBEX_HF_TYPE;
    }
    EXPECT_EQ(OBEX_CompareType(h, c.text), c.result) << (c.value ? c.value : "(none)") << " vs " << c.text;
    OBEX_FreeHeaders(h);
  }
  EXPECT_EQ(OBEX_CompareType(nullptr, "x"), 1);
}

TEST_F(ObexHeaders, AnEmptyOrAbsentNameIsMissing) {
  // The last row has a proper text but no flag, so the result must come from the flag and not from
  // the pointer.
  const struct {
    bool present;
    std::u16string text;
    UINT32 len;
    bool has_name;
  } cases[] = {
      {true, u"a.txt", 6, true},
      {true, u"", 1, false},   // a single zero unit
      {true, u"", 0, false},   // present without text
      {false, u"a.txt", 6, false},
  };
  for (const auto& c : cases) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    if (c.present) h->flags = OBEX_HF_NAME;
    h->name_len = c.len;
    h->p_name = c.len == 0 ? nullptr : GkiUnicode(c.text);
    EXPECT_EQ(OBEX_HasName(h) != 0, c.has_name);
    EXPECT_EQ(OBEX_NameMissing(h) != 0, !c.has_name);
    // Without the flag OBEX_FreeHeaders will not free the name, so the test does. The pointer left
    // in the set does no harm, since the flag keeps it from being used.
    if (!c.present) OBEX_FreeBuf(h->p_name);
    OBEX_FreeHeaders(h);
  }
  EXPECT_FALSE(OBEX_HasName(nullptr));
}

TEST_F(ObexHeaders, FreeingReleasesEveryValueOfEveryKind) {
  OBEX_FreeHeaders(obex_testing::EveryHeaderKind());  // the fixture finds every pool empty
  OBEX_FreeHeaders(nullptr);
  EXPECT_EQ(OBEX_AllocBuf(0), nullptr);
}

// Profiles keep sets per session: they take pool-2 buffers, never the 64 KB packet buffers, and
// chained application-parameter blocks take pool-0 buffers.
TEST_F(ObexHeaders, SetsComeFromPoolTwoAndLeaveThePacketPoolAlone) {
  std::vector<tOBEX_HEADERS*> sets;
  // Taking every pool-2 buffer shows that sets do not spill into another pool at any point up to
  // the last one.
  for (int i = 0; i < GKI_POOL_COUNT[2]; ++i) sets.push_back(OBEX_AllocHeaders());
  EXPECT_EQ(obex_testing::PoolsInUse(), (std::vector<int>{0, 0, GKI_POOL_COUNT[2], 0}));
  // The parameters get no values, so the single pool-0 buffer counted afterwards can only be the
  // block chained for the fourth.
  for (int tag = 0; tag < 4; ++tag) {
    tOBEX_TRIPLET* p_t = OBEX_AddAppParam(sets[0]);
    ASSERT_NE(p_t, nullptr);
    p_t->tag = static_cast<UINT8>(tag);
  }
  EXPECT_EQ(obex_testing::PoolsInUse(), (std::vector<int>{1, 0, GKI_POOL_COUNT[2], 0}));
  for (tOBEX_HEADERS* h : sets) OBEX_FreeHeaders(h);
}

// Header sets and chained blocks hold pointers: every buffer of every pool must be aligned for them.
TEST_F(ObexHeaders, EveryGkiBufferCanHoldAHeaderSetsPointers) {
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id) {
    std::vector<void*> taken;
    // The pool is drained so that every buffer's address is checked; a wrong spacing between
    // buffers could leave the first one aligned and a later one not.
    for (void* p = GKI_getpoolbuf(id); p != nullptr; p = GKI_getpoolbuf(id)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(tOBEX_HEADERS), 0u) << "pool " << int(id);
      taken.push_back(p);
    }
    for (void* p : taken) GKI_freebuf(p);
  }
  gki::testing::ClearErrorLog();  // running a pool dry is logged
}

}  // namespace
}  // namespace tarnwell
