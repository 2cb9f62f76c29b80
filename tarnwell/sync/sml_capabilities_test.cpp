// The installation's client and server device-information files: laid into the installation
// folder of a new machine, valid XML, and read (twice in a row, as the engines do) by the toolkit's
// XML instance into device information whose datastores give content types and whose capabilities
// give filter parameters; sent on as Results in WBXML, each fits a message of 8000 bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/drive.h"
#include "platform/files/folder_layout.h"
#include "platform/files/installed_files.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/sml_filter.h"
#include "tarnwell/sync/sync_fixture.h"
#include "tarnwell/sync/syncml/toolkit.h"

namespace tarnwell {
namespace {

using SmlCapabilities = testing::SyncStoreTest;

// What the callbacks below record about one file. They are plain functions whose context argument
// is already taken by the protocol version, so the results reach the test through the global
// g_seen, which is reset for each file.
struct Seen {
  int puts = 0;
  int ends = 0;
  std::string source;
  std::string type;
  // The test compares these after OnPut has freed the parsed command, so they must be texts that
  // outlive it.
  const char* ctype[3] = {};  // per store kind: contacts, calendar, notes
  tBTSML_FILTER filter;       // of the contacts
  // Owned here: OnStart frees the header of the round before, and the test frees the last one.
  tSMLTK_HEADER* header = nullptr;
  LONG resultsSize = 0;  // the items as Results in a WBXML message
};
Seen g_seen;
// The sending instance, separate from the one that parses the XML. OnPut writes to it while the
// parsing instance is still inside smltk_ProcessReceived.
tSMLTK_INSTANCE_ID g_wbxml = 0;

WORD OnStart(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_HEADER* header) {
  // Each file is read twice, so the second round finds the first round's header here and has to
  // release it.
  if (g_seen.header != nullptr) smltk_FreeHeader(g_seen.header);
  g_seen.header = header;
  return 0;
}

// The size of a message of the header and the items as Results, the reply to a peer's Get.
LONG ResultsSize(const tSMLTK_GET_PUT* put, LONG version) {
  EXPECT_EQ(smltk_BeginMessage(g_wbxml, g_seen.header, version), SMLTK_OK);
  // The Results borrow meta and items from the Put and own nothing, so nothing is released here
  // and the Put has to stay alive until the message is written.
  tSMLTK_RESULTS results{};
  results.cmdID = put->cmdID;
  results.cmdRef = put->cmdID;
  results.msgRef = g_seen.header->msgID;
  results.meta = put->meta;
  results.items = put->items;
  EXPECT_EQ(smltk_ResultsCmd(g_wbxml, &results), SMLTK_OK);
  EXPECT_EQ(smltk_EndMessage(g_wbxml, 1), SMLTK_OK);
  BYTE* data = nullptr;
  LONG length = 0;
  EXPECT_EQ(smltk_LockRead(g_wbxml, &data, &length), SMLTK_OK);
  // The whole length is handed back as read, so that the second round measures its own message and
  // not the two together.
  EXPECT_EQ(smltk_UnlockRead(g_wbxml, length), SMLTK_OK);
  return length;
}
WORD OnEnd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE final) {
  EXPECT_EQ(final, 1);
  ++g_seen.ends;
  return 0;
}
// The context carries the protocol version given when the instance was opened. It decides which
// device-information form is expected and which filter function may take the content, since the
// two structures are different types.
WORD OnPut(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT version, tSMLTK_GET_PUT* put) {
  ++g_seen.puts;
  if (put->meta != nullptr && put->meta->kind == SMLTK_PCDATA_EXTENSION)
    g_seen.type = btsml_PcdataString(static_cast<tSMLTK_METINF*>(put->meta->content)->type);
  EXPECT_NE(put->items, nullptr);
  // The item list must end after its first entry, because the code below looks at that one alone.
  EXPECT_EQ(put->items->next, nullptr);
  const tSMLTK_ITEM* item = put->items->item;
  if (item->source != nullptr) g_seen.source = btsml_PcdataString(item->source->locURI);
  EXPECT_EQ(item->data->kind, SMLTK_PCDATA_EXTENSION);
  EXPECT_EQ(item->data->extension, SMLTK_EXT_DEVINF);
  for (BYTE kind = 0; kind < 3; ++kind) {
    tBTSML_FILTER scratch;
    // Only the contacts filter is kept for the test; calendar and notes fill a scratch filter, and
    // of them just the content type is recorded.
    tBTSML_FILTER* filter = kind == 0 ? &g_seen.filter : &scratch;
    // The contacts filter still holds the first round's names in the second round, so it is
    // initialised before every use.
    btsml_InitFilterParams(filter);
    if (version == SMLTK_VERSION_1_2) {
      EXPECT_EQ(smltk_DevInfForm(item->data->content), SMLTK_DEVINF_FORM_1_2);
      g_seen.ctype[kind] =
          btsml_GetFilterParams12(filter, static_cast<tSMLTK_DEVINF12*>(item->data->content), kind);
    } else {
      EXPECT_EQ(smltk_DevInfForm(item->data->content), SMLTK_DEVINF_FORM_1_1);
      g_seen.ctype[kind] = btsml_GetFilterParams11(filter, static_cast<tSMLTK_DEVINF*>(item->data->content), kind);
    }
  }
  // This has to come before the Put is freed, as the Results point into its meta and items.
  g_seen.resultsSize = ResultsSize(put, version);
  smltk_FreeGetPut(put);
  return 0;
}

// Compares whole names, so "TEL" and "TEL;HOME" are separate entries and one does not stand for
// the other.
bool HasEntry(const tBTSML_FILTER& f, const char* name) {
  for (UINT32 i = 0; i < f.count; ++i)
    if (std::strcmp(f.names[i], name) == 0) return true;
  return false;
}

TEST_F(SmlCapabilities, TheClientAndServerFilesAreLaidAndRead) {
  // The toolkit must be running before an instance can be opened, and it is stopped after the last
  // file.
  ASSERT_TRUE(btsml_Init());
  const struct {
    const char16_t* path;
    LONG version;
    const char* source;
    bool client;  // the client's files declare the capabilities of the stand-in PIM
  } files[] = {{u"C:\\Program Files\\Corvane\\Tarnwell\\ver11_client.xml", SMLTK_VERSION_1_1, "./devinf11", true},
               {u"C:\\Program Files\\Corvane\\Tarnwell\\ver12_client.xml", SMLTK_VERSION_1_2, "./devinf12", true},
               {u"C:\\Program Files\\Corvane\\Tarnwell\\ver11_server.xml", SMLTK_VERSION_1_1, "./devinf11", false},
               {u"C:\\Program Files\\Corvane\\Tarnwell\\ver12_server.xml", SMLTK_VERSION_1_2, "./devinf12", false}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.source);
    const std::string bytes = Read(f.path);
    ASSERT_NE(bytes, "<none>");
    const platform::files::InstalledFile* installed = platform::files::InstalledFiles();
    while (installed->path != nullptr && std::u16string(installed->path) != f.path) ++installed;
    // The table ends with a null path, so a null here means that the file is not among the
    // installed ones.
    ASSERT_NE(installed->path, nullptr);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(installed->bytes), installed->size));
    // 10000 is also the workspace size both instances are opened with below.
    EXPECT_LT(bytes.size(), 10000u);  // the engine's workspace takes the file whole

    const std::string host = platform::files::HostPathOnDrive(platform::files::DriveRoot(), f.path).string();
    // The single quotes keep the space in "Program Files" from splitting the path in the shell;
    // xmllint exits with 0 when the file parses.
    EXPECT_EQ(std::system(("xmllint --noout '" + host + "'").c_str()), 0);

    tSMLTK_CALLBACKS cb{};
    cb.OnStartMessage = OnStart;
    cb.OnEndMessage = OnEnd;
    cb.OnPutCmd = OnPut;
    char name[] = "translate";
    tSMLTK_INSTANCE_OPTIONS options{SMLTK_ENCODING_XML, f.version, 10000, name};
    tSMLTK_INSTANCE_ID id = 0;
    ASSERT_EQ(smltk_OpenInstance(&cb, &options, static_cast<tSMLTK_CONTEXT>(f.version), &id), SMLTK_OK);
    char wbxmlName[] = "send";
    tSMLTK_INSTANCE_OPTIONS wbxmlOptions{SMLTK_ENCODING_WBXML, f.version, 10000, wbxmlName};
    g_wbxml = 0;
    // The sending instance is opened before any data is processed, because OnPut already writes to
    // it during parsing.
    ASSERT_EQ(smltk_OpenInstance(&cb, &wbxmlOptions, tSMLTK_CONTEXT{}, &g_wbxml), SMLTK_OK);
    g_seen = Seen{};
    // Both rounds use the same instances, so anything the first leaves behind would disturb the
    // second.
    for (int round = 0; round < 2; ++round) {
      BYTE* data = nullptr;
      LONG free = 0;
      ASSERT_EQ(smltk_LockWrite(id, &data, &free), SMLTK_OK);
      // In the second round this also shows that the first file has made room again.
      ASSERT_LE(bytes.size(), static_cast<size_t>(free));
      std::memcpy(data, bytes.data(), bytes.size());
      ASSERT_EQ(smltk_UnlockWrite(id, static_cast<LONG>(bytes.size())), SMLTK_OK);
      // The callbacks run inside this call, so g_seen is filled when it returns.
      EXPECT_EQ(smltk_ProcessReceived(id, SMLTK_PROCESS_ALL), SMLTK_OK) << round;
    }
    // One Put and one message end are expected per round.
    EXPECT_EQ(g_seen.puts, 2);
    EXPECT_EQ(g_seen.ends, 2);
    EXPECT_EQ(g_seen.source, f.source);
    EXPECT_EQ(g_seen.type, "application/vnd.syncml-devinf+xml");
    EXPECT_STREQ(g_seen.ctype[0], "text/x-vcard");
    EXPECT_STREQ(g_seen.ctype[1], "text/x-vcalendar");
    EXPECT_STREQ(g_seen.ctype[2], "text/vnote");
    EXPECT_GT(g_seen.resultsSize, 0);
    EXPECT_LT(g_seen.resultsSize, 8000);
    if (f.client) {
      EXPECT_TRUE(HasEntry(g_seen.filter, "TEL"));
      EXPECT_TRUE(HasEntry(g_seen.filter, "TEL;HOME"));
      EXPECT_TRUE(HasEntry(g_seen.filter, "N"));
      // DTSTART is a calendar property; finding it here would mean that another datastore's
      // capabilities had got into the contacts filter.
      EXPECT_FALSE(HasEntry(g_seen.filter, "DTSTART"));
    }
    // No further OnStart will release the second round's header, and the reset of g_seen for the
    // next file would lose the pointer.
    smltk_FreeHeader(g_seen.header);
    g_seen.header = nullptr;
    // Both instances are closed while the toolkit is still running, before btsml_Terminate.
    EXPECT_EQ(smltk_CloseInstance(g_wbxml), SMLTK_OK);
    EXPECT_EQ(smltk_CloseInstance(id), SMLTK_OK);
  }
  btsml_Terminate();
}

}  // namespace
}  // namespace tarnwell
