// The messages captured from Debian's SyncEvolution 2.0 (interop/fixtures, see its README), which
// the engines' scripted-phone tests and the benchmark replay: each notification holds what the
// client engine takes from it, and each first message of the HTTP client decodes through the
// toolkit (WBXML and XML, 1.1 and 1.2) into the header, Put, Get and Alert the server engine
// answers, with device information of its one datastore.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml/toolkit.h"

namespace tarnwell {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(SYNCML_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- Notifications (application/vnd.syncml.ds.notification) ----

// The fields of a 1.2 notification with one record, read by their bit positions: a 16-byte
// digest, then version (10 bits), UI mode (2), initiator (1), 27 bits unused, session id (16),
// server id length and text, the number of records (4 bits) and, per record, its sync type
// (4 bits), 4 unused, content type (24), URI length and text.
struct Notification {
  unsigned version = 0, initiator = 0, session = 0, records = 0, syncType = 0, contentType = 0;
  std::string serverId, uri;
  bool whole = false;  // every length lay within the bytes and nothing followed
};

Notification ReadNotification(const std::string& bytes) {
  Notification n;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t at = 16;
  if (bytes.size() < at + 8) return n;
  n.version = (b[at] << 2) | (b[at + 1] >> 6);
  n.initiator = (b[at + 1] >> 3) & 1;
  n.session = (b[at + 5] << 8) | b[at + 6];
  const std::size_t idLength = b[at + 7];
  at += 8;
  if (bytes.size() < at + idLength + 1) return n;
  n.serverId = bytes.substr(at, idLength);
  at += idLength;
  n.records = b[at] >> 4;
  ++at;
  if (bytes.size() < at + 5) return n;
  n.syncType = b[at] >> 4;
  n.contentType = (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
  const std::size_t uriLength = b[at + 4];
  at += 5;
  if (bytes.size() < at + uriLength) return n;
  n.uri = bytes.substr(at, uriLength);
  n.whole = at + uriLength == bytes.size();
  return n;
}

TEST(SyncEvolutionMessages, NotificationsAlertOneDatastore) {
  const struct {
    const char* file;
    unsigned contentType;
    const char* uri;
  } cases[] = {{"notification12_contacts.bin", 7, "Contacts"}, {"notification12_calendar.bin", 6, "Calendar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Notification n = ReadNotification(Fixture(c.file));
    EXPECT_TRUE(n.whole);
    EXPECT_EQ(n.version, 12u);
    EXPECT_EQ(n.initiator, 1u);  // the server
    EXPECT_EQ(n.session, 1u);
    EXPECT_EQ(n.serverId, "syncevolution-fixture");  // its deviceId
    EXPECT_EQ(n.records, 1u);
    EXPECT_EQ(n.syncType, 6u);  // 206: two-way, alerted by the server
    EXPECT_EQ(n.contentType, c.contentType);
    EXPECT_EQ(n.uri, c.uri);
  }
}

// ---- The HTTP client's first message (package 1) ----

struct Seen {
  std::string verDtd, sessionId, source, credType;
  std::vector<std::string> puts, gets;  // the Put's item Source, the Get's item Target
  std::string alertCode, alertTarget, alertSource, anchorNext;
  bool anchorLast = false;
  LONG devInfForm = 0;
  std::string storeRef, rxPref;  // the first datastore's SourceRef and preferred type "CTType VerCT"
  int ends = 0;
  bool final = false;
};
Seen g_seen;

std::string Text(const tSMLTK_PCDATA* p) { return btsml_PcdataString(p); }

const tSMLTK_METINF* MetInf(const tSMLTK_PCDATA* meta) {
  return meta != nullptr && meta->kind == SMLTK_PCDATA_EXTENSION ? static_cast<const tSMLTK_METINF*>(meta->content)
                                                                   : nullptr;
}

WORD OnStart(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_HEADER* header) {
  g_seen.verDtd = Text(header->verDTD);
  g_seen.sessionId = Text(header->sessionID);
  if (header->source != nullptr) g_seen.source = Text(header->source->locURI);
  if (header->cred != nullptr && MetInf(header->cred->meta) != nullptr)
    g_seen.credType = Text(MetInf(header->cred->meta)->type);
  smltk_FreeHeader(header);
  return 0;
}

WORD OnEnd(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE final) {
  ++g_seen.ends;
  g_seen.final = final != 0;
  return 0;
}

// The first datastore. SyncEvolution names it after its own datastore ("./addressbook"), not
// after a store the engines know by name, so their choice of store kind falls back on the Alert.
template <class List>
void NoteStore(const List* stores) {
  if (stores == nullptr || stores->element == nullptr) return;
  g_seen.storeRef = Text(stores->element->sourceRef);
  if (stores->element->rxPref != nullptr)
    g_seen.rxPref = Text(stores->element->rxPref->ctType) + " " + Text(stores->element->rxPref->verCT);
}

WORD OnPut(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GET_PUT* put) {
  for (const tSMLTK_ITEM_LIST* l = put->items; l != nullptr; l = l->next) {
    const tSMLTK_ITEM* item = l->item;
    if (item->source != nullptr) g_seen.puts.push_back(Text(item->source->locURI));
    if (item->data == nullptr || item->data->kind != SMLTK_PCDATA_EXTENSION || item->data->extension != SMLTK_EXT_DEVINF)
      continue;
    g_seen.devInfForm = smltk_DevInfForm(item->data->content);
    if (g_seen.devInfForm == SMLTK_DEVINF_FORM_1_2)
      NoteStore(static_cast<tSMLTK_DEVINF12*>(item->data->content)->dataStores);
    else
      NoteStore(static_cast<tSMLTK_DEVINF*>(item->data->content)->dataStores);
  }
  smltk_FreeGetPut(put);
  return 0;
}

WORD OnGet(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GET_PUT* get) {
  for (const tSMLTK_ITEM_LIST* l = get->items; l != nullptr; l = l->next)
    if (l->item->target != nullptr) g_seen.gets.push_back(Text(l->item->target->locURI));
  smltk_FreeGetPut(get);
  return 0;
}

WORD OnAlert(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_ALERT* alert) {
  g_seen.alertCode = Text(alert->data);
  if (alert->items != nullptr) {
    const tSMLTK_ITEM* item = alert->items->item;
    if (item->target != nullptr) g_seen.alertTarget = Text(item->target->locURI);
    if (item->source != nullptr) g_seen.alertSource = Text(item->source->locURI);
    if (const tSMLTK_METINF* meta = MetInf(item->meta); meta != nullptr && meta->anchor != nullptr) {
      g_seen.anchorNext = Text(meta->anchor->next);
      g_seen.anchorLast = meta->anchor->last != nullptr;
    }
  }
  smltk_FreeAlert(alert);
  return 0;
}

// Unwanted commands would be released here; none comes in a first message.
WORD OnStatus(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_STATUS* status) {
  ADD_FAILURE() << "a Status in package 1";
  smltk_FreeStatus(status);
  return 0;
}

TEST(SyncEvolutionMessages, FirstMessagesDecodeIntoWhatTheServerAnswers) {
  ASSERT_TRUE(btsml_Init());
  const struct {
    const char* file;
    LONG encoding;
    LONG version;
    const char* verDtd;
    const char* devinf;
    unsigned char publicId[2];  // the WBXML public id's multi-byte form (0 for XML)
  } cases[] = {
      {"package1_11.wbxml", SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_1, "1.1", "./devinf11", {0x9F, 0x53}},  // 0x0FD3
      {"package1_12.wbxml", SMLTK_ENCODING_WBXML, SMLTK_VERSION_1_2, "1.2", "./devinf12", {0xA4, 0x01}},  // 0x1201
      {"package1_11.xml", SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, "1.1", "./devinf11", {0, 0}},
      {"package1_12.xml", SMLTK_ENCODING_XML, SMLTK_VERSION_1_2, "1.2", "./devinf12", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = Fixture(c.file);
    ASSERT_GT(bytes.size(), 3u);
    if (c.encoding == SMLTK_ENCODING_WBXML) {
      EXPECT_EQ(bytes[0], 0x02);  // WBXML 1.2
      EXPECT_EQ(static_cast<unsigned char>(bytes[1]), c.publicId[0]);
      EXPECT_EQ(static_cast<unsigned char>(bytes[2]), c.publicId[1]);
    } else {
      EXPECT_EQ(bytes.rfind("<?xml", 0), 0u);
    }

    tSMLTK_CALLBACKS cb{};
    cb.OnStartMessage = OnStart;
    cb.OnEndMessage = OnEnd;
    cb.OnPutCmd = OnPut;
    cb.OnGetCmd = OnGet;
    cb.OnAlertCmd = OnAlert;
    cb.OnStatusCmd = OnStatus;
    char name[] = "receive";
    tSMLTK_INSTANCE_OPTIONS options{c.encoding, c.version, 65536, name};
    tSMLTK_INSTANCE_ID id = 0;
    ASSERT_EQ(smltk_OpenInstance(&cb, &options, tSMLTK_CONTEXT{}, &id), SMLTK_OK);
    ASSERT_EQ(smltk_SetVersion(id, c.version), SMLTK_OK);
    g_seen = Seen{};
    BYTE* data = nullptr;
    LONG free = 0;
    ASSERT_EQ(smltk_LockWrite(id, &data, &free), SMLTK_OK);
    ASSERT_LE(bytes.size(), static_cast<std::size_t>(free));
    std::memcpy(data, bytes.data(), bytes.size());
    ASSERT_EQ(smltk_UnlockWrite(id, static_cast<LONG>(bytes.size())), SMLTK_OK);
    EXPECT_EQ(smltk_ProcessReceived(id, SMLTK_PROCESS_ALL), SMLTK_OK);
    EXPECT_EQ(smltk_CloseInstance(id), SMLTK_OK);

    EXPECT_EQ(g_seen.ends, 1);
    EXPECT_TRUE(g_seen.final);
    EXPECT_EQ(g_seen.verDtd, c.verDtd);
    EXPECT_FALSE(g_seen.sessionId.empty());
    EXPECT_EQ(g_seen.source, "syncevolution-fixture");
    EXPECT_EQ(g_seen.credType, "syncml:auth-md5");
    EXPECT_EQ(g_seen.puts, std::vector<std::string>{c.devinf});
    EXPECT_EQ(g_seen.gets, std::vector<std::string>{c.devinf});
    EXPECT_EQ(g_seen.alertCode, "201");  // slow: no anchors yet
    EXPECT_EQ(g_seen.alertTarget, "Contacts");
    EXPECT_EQ(g_seen.alertSource, "./addressbook");
    EXPECT_FALSE(g_seen.anchorNext.empty());
    EXPECT_FALSE(g_seen.anchorLast);  // Next only
    EXPECT_EQ(g_seen.devInfForm, c.version == SMLTK_VERSION_1_2 ? SMLTK_DEVINF_FORM_1_2 : SMLTK_DEVINF_FORM_1_1);
    EXPECT_EQ(g_seen.storeRef, "./addressbook");
    EXPECT_EQ(g_seen.rxPref, "text/x-vcard 2.1");
  }
  btsml_Terminate();
}

}  // namespace
}  // namespace tarnwell
