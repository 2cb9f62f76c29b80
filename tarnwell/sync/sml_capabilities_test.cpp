// The installation's client device-information files: laid into the installation folder of a
// new machine, valid XML, and read (twice in a row, as the engine does) by the toolkit's XML
// instance into device information whose capabilities give filter parameters.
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

struct Seen {
  int puts = 0;
  int ends = 0;
  std::string source;
  std::string type;
  const char* ctype = nullptr;
  tBTSML_FILTER filter;
};
Seen g_seen;

WORD OnStart(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_HEADER* header) {
  smltk_FreeHeader(header);
  return 0;
}
WORD OnEnd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE final) {
  EXPECT_EQ(final, 1);
  ++g_seen.ends;
  return 0;
}
WORD OnPut(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT version, tSMLTK_GET_PUT* put) {
  ++g_seen.puts;
  if (put->meta != nullptr && put->meta->kind == SMLTK_PCDATA_EXTENSION)
    g_seen.type = btsml_PcdataString(static_cast<tSMLTK_METINF*>(put->meta->content)->type);
  EXPECT_NE(put->items, nullptr);
  EXPECT_EQ(put->items->next, nullptr);
  const tSMLTK_ITEM* item = put->items->item;
  if (item->source != nullptr) g_seen.source = btsml_PcdataString(item->source->locURI);
  EXPECT_EQ(item->data->kind, SMLTK_PCDATA_EXTENSION);
  EXPECT_EQ(item->data->extension, SMLTK_EXT_DEVINF);
  btsml_InitFilterParams(&g_seen.filter);
  if (version == SMLTK_VERSION_1_2) {
    EXPECT_EQ(smltk_DevInfForm(item->data->content), SMLTK_DEVINF_FORM_1_2);
    g_seen.ctype = btsml_GetFilterParams12(&g_seen.filter, static_cast<tSMLTK_DEVINF12*>(item->data->content), 0);
  } else {
    EXPECT_EQ(smltk_DevInfForm(item->data->content), SMLTK_DEVINF_FORM_1_1);
    g_seen.ctype = btsml_GetFilterParams11(&g_seen.filter, static_cast<tSMLTK_DEVINF*>(item->data->content), 0);
  }
  smltk_FreeGetPut(put);
  return 0;
}

bool HasEntry(const tBTSML_FILTER& f, const char* name) {
  for (UINT32 i = 0; i < f.count; ++i)
    if (std::strcmp(f.names[i], name) == 0) return true;
  return false;
}

TEST_F(SmlCapabilities, TheClientFilesAreLaidAndRead) {
  ASSERT_TRUE(btsml_Init());
  const struct {
    const char16_t* path;
    LONG version;
    const char* source;
  } files[] = {{u"C:\\Program Files\\Corvane\\Tarnwell\\ver11_client.xml", SMLTK_VERSION_1_1, "./devinf11"},
               {u"C:\\Program Files\\Corvane\\Tarnwell\\ver12_client.xml", SMLTK_VERSION_1_2, "./devinf12"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.source);
    const std::string bytes = Read(f.path);
    ASSERT_NE(bytes, "<none>");
    const platform::files::InstalledFile* installed = platform::files::InstalledFiles();
    while (installed->path != nullptr && std::u16string(installed->path) != f.path) ++installed;
    ASSERT_NE(installed->path, nullptr);
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(installed->bytes), installed->size));
    EXPECT_LT(bytes.size(), 10000u);  // the engine's workspace takes the file whole

    const std::string host = platform::files::HostPathOnDrive(platform::files::DriveRoot(), f.path).string();
    EXPECT_EQ(std::system(("xmllint --noout '" + host + "'").c_str()), 0);

    tSMLTK_CALLBACKS cb{};
    cb.OnStartMessage = OnStart;
    cb.OnEndMessage = OnEnd;
    cb.OnPutCmd = OnPut;
    char name[] = "translate";
    tSMLTK_INSTANCE_OPTIONS options{SMLTK_ENCODING_XML, f.version, 10000, name};
    tSMLTK_INSTANCE_ID id = 0;
    ASSERT_EQ(smltk_OpenInstance(&cb, &options, static_cast<tSMLTK_CONTEXT>(f.version), &id), SMLTK_OK);
    g_seen = Seen{};
    for (int round = 0; round < 2; ++round) {
      BYTE* data = nullptr;
      LONG free = 0;
      ASSERT_EQ(smltk_LockWrite(id, &data, &free), SMLTK_OK);
      ASSERT_LE(bytes.size(), static_cast<size_t>(free));
      std::memcpy(data, bytes.data(), bytes.size());
      ASSERT_EQ(smltk_UnlockWrite(id, static_cast<LONG>(bytes.size())), SMLTK_OK);
      EXPECT_EQ(smltk_ProcessReceived(id, SMLTK_PROCESS_ALL), SMLTK_OK) << round;
    }
    EXPECT_EQ(g_seen.puts, 2);
    EXPECT_EQ(g_seen.ends, 2);
    EXPECT_EQ(g_seen.source, f.source);
    EXPECT_EQ(g_seen.type, "application/vnd.syncml-devinf+xml");
    EXPECT_STREQ(g_seen.ctype, "text/x-vcard");
    EXPECT_TRUE(HasEntry(g_seen.filter, "TEL"));
    EXPECT_TRUE(HasEntry(g_seen.filter, "TEL;HOME"));
    EXPECT_TRUE(HasEntry(g_seen.filter, "N"));
    EXPECT_FALSE(HasEntry(g_seen.filter, "DTSTART"));
    EXPECT_EQ(smltk_CloseInstance(id), SMLTK_OK);
  }
  btsml_Terminate();
}

}  // namespace
}  // namespace tarnwell
