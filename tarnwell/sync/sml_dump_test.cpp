/*
 * Runs sample SyncML messages of versions 1.1 and 1.2 through the dump functions and checks the
 * captured debug output. Show picks the dump function for each sample command by its kind. The
 * test looks for lines that prove each path was taken, and for the absence of a credential string.
 */
#include "tarnwell/sync/sml_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwell/sync/sync_fixture.h"
#include "tarnwell/sync/syncml/test_records.h"

namespace tarnwell {
namespace {

using SmlDump = testing::SyncStoreTest;

void Show(const smltk_test::Step& s) {
  // The casts are unchecked, so each kind must be paired with the record type it really points to.
  // Kinds that share a record share a case; an unlisted kind is skipped without failing the test.
  switch (s.kind) {
    case SMLTK_KIND_ADD:
    case SMLTK_KIND_COPY:
    case SMLTK_KIND_DELETE:
    case SMLTK_KIND_REPLACE: return btsml_ShowGeneric(static_cast<tSMLTK_GENERIC*>(s.element));
    case SMLTK_KIND_ALERT: return btsml_ShowAlert(static_cast<tSMLTK_ALERT*>(s.element));
    case SMLTK_KIND_ATOMIC:
    case SMLTK_KIND_SEQUENCE: return btsml_ShowGroup(static_cast<tSMLTK_GROUP*>(s.element));
    case SMLTK_KIND_EXEC: return btsml_ShowExec(static_cast<tSMLTK_EXEC*>(s.element));
    case SMLTK_KIND_GET:
    case SMLTK_KIND_PUT: return btsml_ShowGetPut(static_cast<tSMLTK_GET_PUT*>(s.element));
    case SMLTK_KIND_MAP: return btsml_ShowMap(static_cast<tSMLTK_MAP*>(s.element));
    case SMLTK_KIND_RESULTS: return btsml_ShowResults(static_cast<tSMLTK_RESULTS*>(s.element));
    case SMLTK_KIND_SEARCH: return btsml_ShowSearch(static_cast<tSMLTK_SEARCH*>(s.element));
    case SMLTK_KIND_STATUS: return btsml_ShowStatus(static_cast<tSMLTK_STATUS*>(s.element));
    case SMLTK_KIND_SYNC: return btsml_ShowSync(static_cast<tSMLTK_SYNC*>(s.element));
    default: return;
  }
}

// Every command of a message of each version is dumped field by field; credential data never.
TEST_F(SmlDump, EveryElementFieldByFieldWithoutCredentials) {
  for (LONG version : {SMLTK_VERSION_1_1, SMLTK_VERSION_1_2}) {
    // Cleared for each version, so lines from the 1.1 round cannot satisfy the checks of the 1.2
    // round.
    platform::kernel::ClearDebugOutput();
    tSMLTK_HEADER* header = smltk_test::Header(version);
    btsml_ShowSyncHdr(header);
    smltk_FreeHeader(header);
    std::vector<smltk_test::Step> steps = smltk_test::SampleCommands(version);
    for (const auto& s : steps) Show(s);
    smltk_test::FreeSteps(steps);
    const auto out = platform::kernel::DebugOutput();
    for (const std::string& line : out) EXPECT_EQ(line.find("ZGVtbzpkZW1v"), std::string::npos) << line;
    EXPECT_TRUE(Traced("SyncHdr.version[1." + std::string(version == SMLTK_VERSION_1_2 ? "2" : "1") + "]"));
    // These two lines show the descent from a value into its MetInf: first the summary, then the
    // indented field.
    EXPECT_TRUE(Traced("Alert.cred.meta[EXTENSION,METINF] len:0"));
    EXPECT_TRUE(Traced("  Alert.cred.meta.type[syncml:auth-md5]"));
    EXPECT_TRUE(Traced("Status.cmdRef["));
    EXPECT_TRUE(Traced("  mapItem.target.locURI["));
    EXPECT_TRUE(Traced("      store.sourceref["));
    EXPECT_TRUE(Traced("Add.flags = "));
    // The forms keep properties in different places, so each version must produce labels that only
    // its own DevInf function writes.
    if (version == SMLTK_VERSION_1_2) {
      EXPECT_TRUE(Traced("      property.propname[TEL]"));
      EXPECT_TRUE(Traced("        param.valenum PRESENT"));
      EXPECT_TRUE(Traced("      store.filtercap PRESENT"));
    } else {
      EXPECT_TRUE(Traced("      ctcapdata.prop.name[TEL]"));
      EXPECT_TRUE(Traced("        ctcapdata.param.valenum PRESENT"));
    }
  }
}

}  // namespace
}  // namespace tarnwell
