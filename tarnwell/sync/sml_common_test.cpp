/*
 * Tests the shared SyncML helpers through their results and, where the result alone does not show
 * the path taken, through the trace lines they write. The tables cover status codes, store names,
 * content types and PIM names, including the values at the edges of each rule. One long test
 * refills a single PCDATA again and again to see that every new content fully replaces the old.
 * The last tests deal with the counted toolkit start and with the trace and hex-dump functions,
 * whose exact line format they fix.
 */
#include "tarnwell/sync/sml_common.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "tarnwell/sync/sml_trace.h"
#include "tarnwell/sync/sync_fixture.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/toolkit.h"

namespace tarnwell {
namespace {

using SmlCommon = testing::SyncStoreTest;

// A string PCDATA of the text, released by the holder.
struct Text {
  explicit Text(const char* text) : p(smltk_NewPcdataString(text)) {}
  ~Text() { smltk_FreePcdata(p); }
  tSMLTK_PCDATA* p;
};

// Casts each 16-bit unit to a char, which is enough for the plain ASCII names compared here.
std::string Narrow(LPCWSTR text) { return std::string(text, text + std::char_traits<char16_t>::length(text)); }

TEST_F(SmlCommon, StatusCodesBecomeTheEnginesErrorCodes) {
  const struct {
    const char* status;
    bool success;
    UINT32 error;  // 99: left as it was
  } cases[] = {
      {"200", true, 0},   {"299", true, 0},   {"201", true, 0},   {"300", false, 2},  {"199", false, 2},
      {"400", false, 16}, {"424", false, 16}, {"401", false, 99}, {"407", false, 99}, {"508", false, 99},
      {"403", false, 17}, {"511", false, 17}, {"404", false, 3},  {"405", false, 18}, {"513", false, 18},
      {"408", false, 13}, {"504", false, 13}, {"420", false, 19}, {"503", false, 6},  {"514", false, 1},
      {"abc", false, 2},
  };
  for (const auto& c : cases) {
    Text status(c.status);
    // 99 is not a code the function assigns, so finding it afterwards proves that the variable was
    // not written.
    UINT32 error = 99;
    EXPECT_EQ(btsml_IsSuccessStatusCode(status.p, &error), c.success) << c.status;
    EXPECT_EQ(error, c.error) << c.status;
  }
  UINT32 error = 99;
  EXPECT_FALSE(btsml_IsSuccessStatusCode(nullptr, &error));
  EXPECT_EQ(error, 99u);
  EXPECT_TRUE(Traced("BTSML: btsml_IsSuccessStatusCode(300) FALSE, err:2"));
}

TEST_F(SmlCommon, IdsMatchAsText) {
  Text zero("0"), leading("05"), five("5"), empty("");
  EXPECT_TRUE(btsml_IdMatch(0, zero.p));
  EXPECT_FALSE(btsml_IdMatch(5, leading.p));
  EXPECT_TRUE(btsml_IdMatch(5, five.p));
  // An empty id must not be read as the number 0.
  EXPECT_FALSE(btsml_IdMatch(0, empty.p));
  EXPECT_FALSE(btsml_IdMatch(0, nullptr));
  EXPECT_TRUE(Traced("BTSML: btsml_IdMatch(5,05) FALSE"));
}

TEST_F(SmlCommon, StoreNamesAndContentTypes) {
  const struct {
    const char* name;
    BYTE plain;
    BYTE task_mode;
  } cases[] = {
      {"./Contacts", 0, 0}, {"CONTACTS", 0, 0}, {"PB", 0, 0},     {"Calendar", 1, 255}, {"MyNotes", 2, 2},
      {"Tasks", 255, 1},    {"todo", 255, 1},   {"", 255, 255},   {"Mail", 255, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(btsml_CheckStore(c.name), c.plain) << c.name;
    // The flag is shared by the whole process, so it is switched on for one check and off again
    // before the next row.
    btsml_SetTaskStoreMode(true);
    EXPECT_EQ(btsml_CheckStore(c.name), c.task_mode) << c.name;
    btsml_SetTaskStoreMode(false);
  }
  EXPECT_EQ(btsml_CheckStore(nullptr), BTSML_STORE_NONE);
  // Only the first 255 characters are looked at.
  EXPECT_EQ(btsml_CheckStore((std::string(255, 'x') + "contacts").c_str()), BTSML_STORE_NONE);
  // 247 + 8 = 255 characters, so the keyword just fits. In the line before it starts at position
  // 255 and is cut off completely.
  EXPECT_EQ(btsml_CheckStore((std::string(247, 'x') + "contacts").c_str()), 0);
  // The name is traced in lower case, although "./Contacts" was given.
  EXPECT_TRUE(Traced("BTSML: btsml_CheckStore(./contacts) is pb"));

  EXPECT_STREQ(btsml_CheckCType(0, "text/x-vcard"), "text/x-vcard");
  EXPECT_STREQ(btsml_CheckCType(0, "text/vcard"), "text/vcard");
  EXPECT_STREQ(btsml_CheckCType(1, "text/x-vcalendar"), "text/x-vcalendar");
  EXPECT_EQ(btsml_CheckCType(1, "text/calendar"), nullptr);
  EXPECT_STREQ(btsml_CheckCType(2, "text/vnote"), "text/vnote");
  EXPECT_EQ(btsml_CheckCType(2, "text/plain"), nullptr);
  EXPECT_EQ(btsml_CheckCType(0, "TEXT/VCARD"), nullptr);
  // 3 is the first kind past the end of the table and must be refused before it is used as an
  // index.
  EXPECT_EQ(btsml_CheckCType(3, "text/x-vmessage"), nullptr);
  EXPECT_EQ(btsml_CheckCType(0, nullptr), nullptr);
  EXPECT_TRUE(Traced("BTSML: btsml_CheckCType(cal) is text/x-vcalendar"));
}

TEST_F(SmlCommon, PimAndVersionNames) {
  const struct {
    DWORD id;
    const char* name;
  } pims[] = {{0, "unspecified"}, {3, "ol"}, {4, "olx"}, {5, "notes"}, {6, "eudora"}, {7, "winCal"}, {8, "unspecified"}};
  for (const auto& p : pims) {
    // The id is set for the calendar type alone, which is the kind that btsml_PimName(1) asks
    // about.
    platform::hosts::SetFerrowPimId(platform::hosts::OSIF_TYPE_CALENDAR, p.id);
    EXPECT_EQ(Narrow(btsml_PimName(1)), p.name) << p.id;
  }
  EXPECT_TRUE(Traced("BTSML: btsml_PimName(cal)"));
  // The numbers are the toolkit's version constants, so 1.1 is 2 and 1.2 is 3, while 1 is no known
  // version.
  EXPECT_EQ(Narrow(btsml_VersionName(2)), "ver11");
  EXPECT_EQ(Narrow(btsml_VersionName(3)), "ver12");
  EXPECT_EQ(Narrow(btsml_VersionName(1)), "unknown");
}

TEST_F(SmlCommon, ElementPieces) {
  tSMLTK_PCDATA* p = nullptr;
  btsml_SetPcdata(&p, "first");
  btsml_SetPcdata(&p, "second, longer");
  EXPECT_STREQ(btsml_PcdataString(p), "second, longer");
  // The length must follow the new text: "second, longer" has 14 characters, while "first" had 5.
  EXPECT_EQ(p->length, 14);
  btsml_SetPcdata(&p, nullptr);  // nothing happens
  EXPECT_STREQ(btsml_PcdataString(p), "second, longer");

  // A MetInf replaces whatever the Meta held; its Size is read back.
  btsml_SetMetaPcdata(&p, BTSML_META_TYPE_SIZE, "text/x-vcard", "1234");
  ASSERT_EQ(p->kind, SMLTK_PCDATA_EXTENSION);
  auto* metinf = static_cast<tSMLTK_METINF*>(p->content);
  EXPECT_STREQ(btsml_PcdataString(metinf->type), "text/x-vcard");
  EXPECT_EQ(btsml_GetDataSize(p), 1234u);
  EXPECT_STREQ(btsml_PcdataString(p), "");  // an extension has no text

  btsml_SetMetaPcdata(&p, BTSML_META_TYPE_NONCE, "syncml:auth-md5", "Tm9uY2U=");
  // Fetched again after each rebuild, because the earlier block was freed together with the old
  // content.
  metinf = static_cast<tSMLTK_METINF*>(p->content);
  EXPECT_STREQ(btsml_PcdataString(metinf->format), "b64");
  EXPECT_STREQ(btsml_PcdataString(metinf->nextNonce), "Tm9uY2U=");
  // This kind sets no Size, and the 1234 of the block before must not shine through.
  EXPECT_EQ(btsml_GetDataSize(p), 0u);

  btsml_SetMetaPcdata(&p, BTSML_META_MAXMSGSIZE, "8000", nullptr);
  EXPECT_STREQ(btsml_PcdataString(static_cast<tSMLTK_METINF*>(p->content)->maxMsgSize), "8000");

  btsml_SetMetaPcdata(&p, BTSML_META_ANCHOR_BOTH, "next", "last");
  metinf = static_cast<tSMLTK_METINF*>(p->content);
  ASSERT_NE(metinf->anchor, nullptr);
  EXPECT_STREQ(btsml_PcdataString(metinf->anchor->next), "next");
  EXPECT_STREQ(btsml_PcdataString(metinf->anchor->last), "last");

  btsml_SetMetaPcdata(&p, BTSML_META_ANCHOR_NEXT, "only", "ignored");
  metinf = static_cast<tSMLTK_METINF*>(p->content);
  EXPECT_STREQ(btsml_PcdataString(metinf->anchor->next), "only");
  // The second text was given but does not belong to this kind, so Last is not created.
  EXPECT_EQ(metinf->anchor->last, nullptr);

  btsml_SetMetaPcdata(&p, 9, "x", nullptr);
  // The unsupported kind still replaced the block: type and anchor are empty, and nothing of the
  // former anchor is left.
  metinf = static_cast<tSMLTK_METINF*>(p->content);
  EXPECT_EQ(metinf->type, nullptr);
  EXPECT_EQ(metinf->anchor, nullptr);
  EXPECT_TRUE(Traced("BTSML: btsml_SetMetaPcdata(9) - unsupported"));

  // Opaque and CDATA text is text; a string holder after an extension holds the string.
  btsml_SetPcdata(&p, "again text");
  // The holder contained a MetInf until now, so this takes the path that releases a structure and
  // turns the holder back into a string.
  EXPECT_EQ(p->kind, SMLTK_PCDATA_STRING);
  EXPECT_STREQ(btsml_PcdataString(p), "again text");
  // From here on just the kind is changed while the content stays the same text, to show that the
  // kind alone decides whether it is readable.
  p->kind = SMLTK_PCDATA_OPAQUE;
  EXPECT_STREQ(btsml_PcdataString(p), "again text");
  p->kind = SMLTK_PCDATA_CDATA;
  EXPECT_STREQ(btsml_PcdataString(p), "again text");
  p->kind = SMLTK_PCDATA_EXTENSION;
  EXPECT_STREQ(btsml_PcdataString(p), "");
  // The kind is put back before the release, since the content is a plain text and must not be
  // freed as an extension.
  p->kind = SMLTK_PCDATA_STRING;
  smltk_FreePcdata(p);
  EXPECT_STREQ(btsml_PcdataString(nullptr), "");

  tSMLTK_LOCATION* from = smltk_NewSource();
  btsml_SetPcdata(&from->locURI, "./contacts");
  btsml_SetPcdata(&from->locName, "Contacts");
  tSMLTK_LOCATION* to = nullptr;
  btsml_CopyLocation(&to, from);
  btsml_CopyLocation(&to, from);  // a second copy replaces the first
  ASSERT_NE(to, nullptr);
  EXPECT_STREQ(btsml_PcdataString(to->locURI), "./contacts");
  EXPECT_STREQ(btsml_PcdataString(to->locName), "Contacts");
  // Both are freed separately, which works only because the copy has texts of its own.
  smltk_FreeLocation(from);
  smltk_FreeLocation(to);
}

TEST_F(SmlCommon, TheToolkitRunsWhileAnEngineHoldsIt) {
  // The count belongs to the process; a user left over from another test would spoil the numbers
  // below.
  ASSERT_EQ(btsml_UserCount(), 0u);
  ASSERT_TRUE(btsml_Init());
  EXPECT_NE(smltk_GetGlobal(), nullptr);
  // The version is the one btsml_Init passes at startup.
  EXPECT_EQ(smltk_GlobalVersion(), SMLTK_VERSION_1_1);
  ASSERT_TRUE(btsml_Init());
  EXPECT_EQ(btsml_UserCount(), 2u);
  EXPECT_TRUE(Traced("BTSML: btsml_Init(ALREADY_INITIALIZED) count:2"));
  btsml_Terminate();
  // One of two users has left, so the toolkit must still be there.
  EXPECT_NE(smltk_GetGlobal(), nullptr);
  EXPECT_TRUE(Traced("BTSML: btsml_Terminate(MORE_USERS) count:1"));
  btsml_Terminate();
  EXPECT_EQ(smltk_GetGlobal(), nullptr);
  EXPECT_TRUE(Traced("BTSML: btsml_Terminate(LAST_USER)"));
  // One call too many is reported and leaves the count at 0, so the btsml_Init below starts
  // afresh.
  btsml_Terminate();
  EXPECT_TRUE(Traced("BTSML: btsml_Terminate(ERROR)"));

  // A toolkit started by someone else counts as started.
  tSMLTK_GLOBAL_OPTIONS options{0, 0, SMLTK_VERSION_1_2};
  ASSERT_EQ(smltk_Startup(&options), SMLTK_OK);
  EXPECT_TRUE(btsml_Init());
  EXPECT_TRUE(Traced("BTSML: btsml_Init(ALREADY_INITIALIZED)"));
  // btsml_Init counted itself as the first user of the running toolkit, so this single call is
  // also the last and shuts it down.
  btsml_Terminate();
  EXPECT_EQ(smltk_GetGlobal(), nullptr);
}

TEST_F(SmlCommon, LongTraceLinesAreCutWithAMark) {
  const struct {
    size_t length;
    bool cut;
  } cases[] = {{10, false}, {488, false}, {489, true}, {600, true}};
  for (const auto& c : cases) {
    // Earlier output is dropped, so that the one line found is the one just traced.
    platform::kernel::ClearDebugOutput();
    const std::string text(c.length, 'a');
    btsml_Trace("%s", text.c_str());
    const auto out = platform::kernel::DebugOutput();
    ASSERT_EQ(out.size(), 1u) << c.length;
    std::string line = out[0];
    // A line break at the end is not part of the measured text.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (c.cut) {
      EXPECT_EQ(line, std::string(489, 'a') + " ...More...") << c.length;
      EXPECT_EQ(line.size(), 500u);
    } else {
      EXPECT_EQ(line, text);
    }
  }
  // Below level 4 nothing is written; errors still are.
  SetTraceLevel(TRACE_MODULE_SYNC, 3);
  platform::kernel::ClearDebugOutput();
  btsml_Trace("quiet");
  btsml_TraceError("loud");
  const auto out = platform::kernel::DebugOutput();
  ASSERT_EQ(out.size(), 1u);
  // Searching from position 0 tests for a beginning, so whatever follows the text, such as a line
  // break, does not matter.
  EXPECT_EQ(out[0].rfind("loud", 0), 0u);
}

TEST_F(SmlCommon, HexDumpShowsTheFirst128Bytes) {
  // 8 + 200 = 208 bytes go in and 128 are shown, which gives 8 lines of 16; the last one starts at
  // 112, or 0070 in hex.
  std::string bytes = "SyncML\r\n";
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i);
  btsml_HexDump(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT32>(bytes.size()));
  const auto out = platform::kernel::DebugOutput();
  ASSERT_EQ(out.size(), 8u);
  // The line break and the bytes 0 to 7 cannot be printed, so 10 dots follow "SyncML" in the text
  // column.
  EXPECT_EQ(out[0].rfind("0000:  53 79 6e 63 4d 4c 0d 0a 00 01 02 03 04 05 06 07   *SyncML..........*", 0), 0u);
  EXPECT_EQ(out[7].rfind("0070:  ", 0), 0u);
  platform::kernel::ClearDebugOutput();
  btsml_HexDump(reinterpret_cast<const BYTE*>("abc"), 3);
  const auto short_out = platform::kernel::DebugOutput();
  ASSERT_EQ(short_out.size(), 1u);
  // The 13 missing bytes are filled with three blanks each, which keeps the text column in its
  // place; the text itself is not padded.
  EXPECT_EQ(short_out[0].rfind("0000:  61 62 63 " + std::string(13 * 3, ' ') + "  *abc*", 0), 0u);
}

}  // namespace
}  // namespace tarnwell
