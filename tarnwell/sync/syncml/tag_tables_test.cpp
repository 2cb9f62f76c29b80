/*
 * Checks the lookup functions over the tag tables: row counts, the round trip between tag, token
 * and name, namespaces, command tags and public ids. Table and tag lookups take a code page but no
 * version, so they depend on the version in the toolkit-wide options. A test that needs a given
 * version therefore calls SetVersion before its first lookup. Namespace names and public ids get
 * the version as an argument instead.
 */
#include "tarnwell/sync/syncml/tag_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarnwell/sync/syncml/elements.h"
#include "tarnwell/sync/syncml/smltk_util.h"
#include "tarnwell/sync/syncml/toolkit_state.h"

namespace tarnwell {
namespace {

// Runs a test with the toolkit-wide version set, without starting the whole toolkit.
class TagTables : public ::testing::Test {
 protected:
  // Registers the fixture's own record, so a test may call this again to switch versions halfway
  // through.
  void SetVersion(LONG version) {
    global_.options.version = version;
    smltk_SetGlobal(&global_);
  }
  // The toolkit holds a pointer into the fixture, which dies after the test, so the pointer has to
  // be cleared here or it would dangle.
  void TearDown() override { smltk_SetGlobal(nullptr); }

  tSMLTK_GLOBAL global_{};
};

// Counts up to the closing row, the one with a null name. The table pointer itself must not be
// null.
int Rows(const tSMLTK_TAG_ROW* row) {
  int n = 0;
  while (row[n].name != nullptr) ++n;
  return n;
}

// Sends every row through all four lookups and expects the same row back. Two rows of one page
// that shared a token or a name would show up here, because the lookup can return just one of
// their tags.
TEST_F(TagTables, TablesHaveTheirRowsAndAgreeWithThemselves) {
  for (LONG version : {SMLTK_VERSION_1_1, SMLTK_VERSION_1_2}) {
    SetVersion(version);
    EXPECT_EQ(Rows(smltk_GetTagTable(SMLTK_CP_SYNCML)), 55);
    EXPECT_EQ(Rows(smltk_GetTagTable(SMLTK_CP_METINF)), 18);
    // DevInf is the one page whose size depends on the version: 47 rows for 1.2 and 38 for 1.1.
    EXPECT_EQ(Rows(smltk_GetTagTable(SMLTK_CP_DEVINF)), version == SMLTK_VERSION_1_2 ? 47 : 38);
    for (LONG page : {SMLTK_CP_SYNCML, SMLTK_CP_METINF, SMLTK_CP_DEVINF}) {
      for (const tSMLTK_TAG_ROW* row = smltk_GetTagTable(page); row->name != nullptr; ++row) {
        LONG tag = 0;
        BYTE token = 0;
        char name[SMLTK_TAG_NAME_SIZE];
        EXPECT_EQ(smltk_TagByToken(row->token, page, &tag), SMLTK_OK);
        EXPECT_EQ(tag, row->tag) << row->name;
        EXPECT_EQ(smltk_TagByName(row->name, page, &tag), SMLTK_OK);
        EXPECT_EQ(tag, row->tag);
        EXPECT_EQ(smltk_TagToken(row->tag, page, &token), SMLTK_OK);
        EXPECT_EQ(token, row->token);
        EXPECT_EQ(smltk_TagName(row->tag, page, name), SMLTK_OK);
        EXPECT_STREQ(name, row->name);
        // Strictly less, because a name buffer of this size must also hold the terminating zero.
        EXPECT_LT(std::strlen(row->name), SMLTK_TAG_NAME_SIZE);
      }
    }
  }
  // A page without a table gives null rather than an empty table, so a caller has to test the
  // result before walking it.
  EXPECT_EQ(smltk_GetTagTable(3), nullptr);
}

TEST_F(TagTables, DevInfSizeFollowsTheVersion) {
  LONG tag = 0;
  SetVersion(SMLTK_VERSION_1_1);
  EXPECT_EQ(smltk_TagByName("Size", SMLTK_CP_DEVINF, &tag), SMLTK_OK);
  EXPECT_EQ(tag, SMLTK_TAG_DI_SIZE);
  EXPECT_EQ(smltk_TagByName("MaxSize", SMLTK_CP_DEVINF, &tag), SMLTK_ERR_UNKNOWN_TAG);
  // The failed lookup has overwritten the tag left by the successful one above, so an old value
  // can't be mistaken for a result.
  EXPECT_EQ(tag, 0);
  SetVersion(SMLTK_VERSION_1_2);
  EXPECT_EQ(smltk_TagByName("Size", SMLTK_CP_DEVINF, &tag), SMLTK_ERR_UNKNOWN_TAG);
  EXPECT_EQ(smltk_TagByName("MaxSize", SMLTK_CP_DEVINF, &tag), SMLTK_OK);
  EXPECT_EQ(tag, SMLTK_TAG_DI_MAXSIZE);
}

TEST_F(TagTables, UnknownTagsAndTokens) {
  LONG tag = 0;
  // The outputs start with values other than zero and empty, so the checks below prove that a
  // failing call resets them.
  BYTE token = 9;
  char name[SMLTK_TAG_NAME_SIZE] = "x";
  EXPECT_EQ(smltk_TagByToken(0x30, SMLTK_CP_SYNCML, &tag), SMLTK_ERR_UNKNOWN_TAG);
  // Names are compared with case and in full: neither "add" nor the shortened "Ad" finds a tag.
  EXPECT_EQ(smltk_TagByName("add", SMLTK_CP_SYNCML, &tag), SMLTK_ERR_UNKNOWN_TAG);
  EXPECT_EQ(smltk_TagByName("Ad", SMLTK_CP_SYNCML, &tag), SMLTK_ERR_UNKNOWN_TAG);
  EXPECT_EQ(smltk_TagToken(SMLTK_TAG_ATOMIC_END, SMLTK_CP_SYNCML, &token), SMLTK_ERR_UNKNOWN_TAG);
  EXPECT_EQ(token, 0);
  // A tag is looked up only within the page given, so a MetInf tag is unknown on the SyncML page.
  EXPECT_EQ(smltk_TagName(SMLTK_TAG_MI_TYPE, SMLTK_CP_SYNCML, name), SMLTK_ERR_UNKNOWN_TAG);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(smltk_TagByToken(0x05, 7, &tag), SMLTK_ERR_UNKNOWN_TAG);
}

TEST_F(TagTables, Namespaces) {
  char* name = nullptr;
  // Version 0 yields the 1.0 name. The returned string belongs to the caller, who releases it with
  // smltk_Free.
  ASSERT_EQ(smltk_NamespaceName(SMLTK_CP_SYNCML, 0, &name), SMLTK_OK);
  EXPECT_STREQ(name, "SYNCML:SYNCML1.0");
  smltk_Free(name);
  ASSERT_EQ(smltk_NamespaceName(SMLTK_CP_SYNCML, SMLTK_VERSION_1_2, &name), SMLTK_OK);
  EXPECT_STREQ(name, "SYNCML:SYNCML1.2");
  smltk_Free(name);
  ASSERT_EQ(smltk_NamespaceName(SMLTK_CP_METINF, SMLTK_VERSION_1_1, &name), SMLTK_OK);
  EXPECT_STREQ(name, "syncml:metinf");
  smltk_Free(name);
  EXPECT_EQ(smltk_NamespaceName(5, SMLTK_VERSION_1_1, &name), static_cast<tSMLTK_RET>(-1));

  EXPECT_EQ(smltk_NamespaceCodePage("SYNCML:SYNCML1.1"), SMLTK_CP_SYNCML);
  // The SyncML namespace is recognised by its beginning, whatever version text follows. The other
  // two must match exactly, including case, as the failing lines below show.
  EXPECT_EQ(smltk_NamespaceCodePage("SYNCML:SYNCML9.9-anything"), SMLTK_CP_SYNCML);
  EXPECT_EQ(smltk_NamespaceCodePage("syncml:metinf"), SMLTK_CP_METINF);
  EXPECT_EQ(smltk_NamespaceCodePage("syncml:devinf"), SMLTK_CP_DEVINF);
  EXPECT_EQ(smltk_NamespaceCodePage("SYNCML:METINF"), SMLTK_CP_UNKNOWN);
  EXPECT_EQ(smltk_NamespaceCodePage("syncml:metinfo"), SMLTK_CP_UNKNOWN);
  EXPECT_EQ(smltk_NamespaceCodePage("SYNCML:SYNC"), SMLTK_CP_UNKNOWN);
  EXPECT_EQ(smltk_WbxmlPage(SMLTK_CP_METINF), 1);
  // A DevInf document is encoded in WBXML as a document of its own, so its tags start again at
  // page 0, while MetInf is page 1.
  EXPECT_EQ(smltk_WbxmlPage(SMLTK_CP_DEVINF), 0);
}

TEST_F(TagTables, CommandsAndPublicIds) {
  LONG tag = 0;
  EXPECT_EQ(smltk_CommandTag(SMLTK_KIND_REPLACE, &tag), SMLTK_OK);
  EXPECT_EQ(tag, SMLTK_TAG_REPLACE);
  EXPECT_EQ(smltk_CommandTag(SMLTK_KIND_SYNC_END, &tag), SMLTK_OK);
  EXPECT_EQ(tag, SMLTK_TAG_SYNC_END);
  // A header is a step kind but not a command, so it has no command tag.
  EXPECT_EQ(smltk_CommandTag(SMLTK_KIND_HEADER, &tag), SMLTK_ERR_UNKNOWN_TAG);
  for (LONG version : {SMLTK_VERSION_1_0, SMLTK_VERSION_1_1, SMLTK_VERSION_1_2}) {
    // One length constant serves all versions and both document types, since "SyncML" and "DevInf"
    // are equally long: the two strings below have 29 characters each.
    EXPECT_EQ(std::strlen(smltk_SyncmlPublicId(version)), SMLTK_PUBLIC_ID_LENGTH);
    EXPECT_EQ(std::strlen(smltk_DevInfPublicId(version)), SMLTK_PUBLIC_ID_LENGTH);
  }
  EXPECT_STREQ(smltk_SyncmlPublicId(SMLTK_VERSION_1_2), "-//SYNCML//DTD SyncML 1.2//EN");
  EXPECT_STREQ(smltk_DevInfPublicId(SMLTK_VERSION_1_1), "-//SYNCML//DTD DevInf 1.1//EN");
}

}  // namespace
}  // namespace tarnwell
