/*
 * Runs the device-information exchange end to end on a made-up phone message. Decode turns the XML
 * into a Put through a toolkit instance of its own, and the tests hand that Put's items to the
 * engine's save function. They then check the files written and the fields changed in the shared
 * context. The last test goes the other way, from a server file to the bytes waiting in the send
 * instance.
 */
#include "tarnwell/sync/syncml_server/smls_devinf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml_server/smls_fixture.h"

namespace tarnwell {
namespace {

using testing::SmlsTest;

// A phone's device information: contacts in vCard 2.1 with two properties, a calendar, and (when
// asked) a task store of its own.
std::string PhoneDevInf(bool tasks) {
  std::string stores =
      "<DataStore><SourceRef>Contacts</SourceRef><Rx-Pref><CTType>text/x-vcard</CTType><VerCT>2.1</VerCT>"
      "</Rx-Pref><Tx-Pref><CTType>text/x-vcard</CTType><VerCT>2.1</VerCT></Tx-Pref><SyncCap><SyncType>1</SyncType><SyncType>2</SyncType></SyncCap></DataStore>"
      "<DataStore><SourceRef>Calendar</SourceRef><Rx-Pref><CTType>text/x-vcalendar</CTType><VerCT>1.0</VerCT>"
      "</Rx-Pref><Tx-Pref><CTType>text/x-vcalendar</CTType><VerCT>1.0</VerCT></Tx-Pref><SyncCap><SyncType>1</SyncType><SyncType>2</SyncType></SyncCap></DataStore>";
  // Without this third store the calendar's first pass finds no type, so tasks_separate stays 0.
  if (tasks)
    stores +=
        "<DataStore><SourceRef>Tasks</SourceRef><Rx-Pref><CTType>text/x-vcalendar</CTType><VerCT>1.0</VerCT>"
        "</Rx-Pref><Tx-Pref><CTType>text/x-vcalendar</CTType><VerCT>1.0</VerCT></Tx-Pref><SyncCap><SyncType>1</SyncType><SyncType>2</SyncType></SyncCap></DataStore>";
  // Only the vCard type has a CTCap section, with N limited to 40 and TEL without a size. These
  // two properties are what the phonebook filter is built from.
  return "<?xml version=\"1.0\"?><SyncML xmlns=\"SYNCML:SYNCML1.1\"><SyncHdr><VerDTD>1.1</VerDTD>"
         "<VerProto>SyncML/1.1</VerProto><SessionID>9</SessionID><MsgID>1</MsgID><Target><LocURI>VE Rorad</LocURI>"
         "</Target><Source><LocURI>IMEI:3540</LocURI></Source></SyncHdr><SyncBody><Put><CmdID>2</CmdID>"
         "<Meta><Type xmlns=\"syncml:metinf\">application/vnd.syncml-devinf+xml</Type></Meta><Item><Source>"
         "<LocURI>./devinf11</LocURI></Source><Data><DevInf xmlns=\"syncml:devinf\"><VerDTD>1.1</VerDTD>"
         "<Man>Phone</Man><Mod>P1</Mod><DevID>IMEI:3540</DevID><DevTyp>phone</DevTyp>" +
         stores +
         "<CTCap><CTType>text/x-vcard</CTType><PropName>N</PropName><DataType>chr</DataType><Size>40</Size><PropName>TEL</PropName>"
         "<ParamName>HOME</ParamName></CTCap></DevInf></Data></Item></Put><Final/></SyncBody></SyncML>";
}

// The Put a phone's message carries, decoded by an instance of the test's own.
tSMLTK_GET_PUT* g_put = nullptr;
// Takes ownership of the Put instead of freeing it, so that it outlives the instance that decoded
// it.
WORD KeepPut(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_GET_PUT* put) {
  g_put = put;
  return 0;
}
WORD Drop(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, tSMLTK_HEADER* header) {
  smltk_FreeHeader(header);
  return 0;
}
WORD End(tSMLTK_INSTANCE_ID, tSMLTK_CONTEXT, BYTE) { return 0; }

// Starts each test on the phonebook store with its per-store state set up. A test for another
// store changes store_kind and calls btsmls_InitStore again.
class SmlsDevInf : public SmlsTest {
 protected:
  SmlsDevInf() {
    btsmls_cb().store_kind = SYNC_STORE_PHONEBOOK;
    btsmls_InitStore();
  }
  ~SmlsDevInf() override {
    // Runs before the base class destructor shuts the engine down.
    smltk_FreeGetPut(g_put), g_put = nullptr;
    if (::testing::Test::HasFailure())
      for (const std::string& line : platform::kernel::DebugOutput()) std::printf("%s\n", line.c_str());
  }

  // The phone's Put, decoded.
  static tSMLTK_GET_PUT* Decode(const std::string& xml) {
    // Handlers are set only for the elements that PhoneDevInf produces: the message start, its end
    // and the Put.
    tSMLTK_CALLBACKS callbacks{};
    callbacks.OnStartMessage = Drop;
    callbacks.OnEndMessage = End;
    callbacks.OnPutCmd = KeepPut;
    tSMLTK_INSTANCE_OPTIONS options{SMLTK_ENCODING_XML, SMLTK_VERSION_1_1, 65536, const_cast<char*>("phone")};
    tSMLTK_INSTANCE_ID id = 0;
    EXPECT_EQ(smltk_OpenInstance(&callbacks, &options, 0, &id), SMLTK_OK);
    BYTE* area = nullptr;
    LONG room = 0;
    EXPECT_EQ(smltk_LockWrite(id, &area, &room), SMLTK_OK);
    std::memcpy(area, xml.data(), xml.size());
    smltk_UnlockWrite(id, static_cast<LONG>(xml.size()));
    // The previous Put is freed here, so a pointer returned by an earlier Decode is no longer
    // valid after this call. Resetting it to null also makes a message without a Put return null.
    smltk_FreeGetPut(g_put);
    g_put = nullptr;
    EXPECT_EQ(smltk_ProcessReceived(id, SMLTK_PROCESS_ALL), SMLTK_OK);
    smltk_CloseInstance(id);
    return g_put;
  }
};

TEST_F(SmlsDevInf, ThePhonesDeviceInformationIsStoredAndApplied) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsmls_SetEncoding(true);
  EXPECT_FALSE(btsmls_HaveClientCapabilities());
  tSMLTK_GET_PUT* put = Decode(PhoneDevInf(false));
  ASSERT_NE(put, nullptr);
  ASSERT_TRUE(btsmls_SaveClientCapabilities(put->items));
  // Fails if the saving code frees the lent items together with its own Put.
  EXPECT_NE(put->items->item->data, nullptr) << "the received items stay the caller's";

  EXPECT_TRUE(btsmls_HaveClientCapabilities());
  const std::string stored = Read(btsmls_VersionFile("_client.xml"));
  EXPECT_NE(stored.find("<DevID>IMEI:3540</DevID>"), std::string::npos) << stored;
  // Spells out the name that btsmls_VersionFile builds: the version 1.1, the phonebook store and
  // the suffix.
  EXPECT_EQ(Read(Path("ver11_pb_client.xml")), stored);
  EXPECT_EQ(cb.caps_processed[SYNC_STORE_PHONEBOOK], 1);
  EXPECT_STREQ(cb.caps_types[SYNC_STORE_PHONEBOOK], "text/x-vcard");
  EXPECT_NE(cb.filters[SYNC_STORE_PHONEBOOK], 0u);
  // One entry each for N and TEL at the least.
  EXPECT_GE(cb.filter_data.count, 2u);

  // The next store start takes the stored file again, through the translate instance.
  std::memset(cb.caps_types, 0, sizeof cb.caps_types);
  btsmls_ApplyClientCapabilities();
  EXPECT_STREQ(cb.caps_types[SYNC_STORE_PHONEBOOK], "text/x-vcard");
  EXPECT_EQ(cb.tasks_separate, 0);

  // A file of the other version is not this session's.
  btsmls_SetVersion(BTSML_VERSION_1_2);
  // The version is part of the file name, so the file saved under 1.1 is not found under 1.2.
  EXPECT_FALSE(btsmls_HaveClientCapabilities());
}

TEST_F(SmlsDevInf, ACalendarWithTasksApartIsNoticed) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.store_kind = SYNC_STORE_CALENDAR;
  // The fixture's constructor prepared the phonebook, so the per-store state is set up again for
  // the calendar.
  btsmls_InitStore();
  const struct {
    bool tasks;
  } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tasks);
    // Saving applies the information only while this flag is 0. Left at 1 after the first case,
    // the second would be stored but not applied, and tasks_separate would still be 1 where 0 is
    // expected.
    cb.caps_processed[SYNC_STORE_CALENDAR] = 0;
    tSMLTK_GET_PUT* put = Decode(PhoneDevInf(c.tasks));
    ASSERT_NE(put, nullptr);
    ASSERT_TRUE(btsmls_SaveClientCapabilities(put->items));
    EXPECT_EQ(cb.tasks_separate, c.tasks ? 1 : 0);
    EXPECT_STREQ(cb.caps_types[SYNC_STORE_CALENDAR], "text/x-vcalendar");
    // The task store mode is global, so it has to be off again once both passes are done.
    EXPECT_FALSE(btsml_TaskStoreMode());
  }
}

TEST_F(SmlsDevInf, AnItemThatIsNoDeviceInformationIsKeptApart) {
  tSMLTK_GET_PUT* good = Decode(PhoneDevInf(false));
  ASSERT_NE(good, nullptr);
  ASSERT_TRUE(btsmls_SaveClientCapabilities(good->items));
  const std::string stored = Read(btsmls_VersionFile("_client.xml"));

  tSMLTK_ITEM_LIST* items = smltk_NewItemList();
  // Plain text instead of a decoded extension, which makes the save refuse the list and put the
  // raw text in the bad file.
  btsml_SetPcdata(&items->item->data, "BEGIN:VCARD garbage");
  EXPECT_FALSE(btsmls_SaveClientCapabilities(items));
  smltk_FreeItemList(items);
  EXPECT_EQ(Read(btsmls_VersionFile("_client_bad.xml")), "BEGIN:VCARD garbage");
  // The refusal comes before anything is encoded, so the earlier good file is untouched.
  EXPECT_EQ(Read(btsmls_VersionFile("_client.xml")), stored);
}

// The phone's Get is answered with the server's own file as Results.
TEST_F(SmlsDevInf, TheServersDeviceInformationAnswersAGet) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsmls_SetEncoding(true);
  btsmls_CopyPath(cb.caps_folder, u"C:\\Caps");
  btCreateFolder(u"C:\\Caps", nullptr);
  std::strcpy(cb.last_rem_msg_id, "1");
  std::strcpy(cb.last_rem_cmd_id, "4");
  std::string server = PhoneDevInf(false);
  // Searching with the closing DevID tag skips the same number in the header's Source. Both ids
  // are 9 characters long, so the replacement covers exactly the old one.
  server.replace(server.find("IMEI:3540</DevID>"), 9, "PCSERVER1");
  Write(u"C:\\Caps/ver11_server.xml", server);

  ASSERT_EQ(btsmls_StartMessage(cb.send_id, true, true), SMLTK_OK);
  // Has to run between the start and the end of the message, because the Put handler adds the
  // Results to whatever message is open on the send instance.
  btsmls_ProcessCapabilities(BTSMLS_XLT_RESULTS);
  ASSERT_EQ(btsmls_EndMessage(cb.send_id, true), SMLTK_OK);
  std::string sent = TakeSent();
  EXPECT_NE(sent.find("<Results><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>4</CmdRef>"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<DevID>PCSERVER1</DevID>"), std::string::npos) << sent;

  // Without the file the reply has no Results.
  btsmls_SetVersion(BTSML_VERSION_1_2);
  ASSERT_EQ(btsmls_StartMessage(cb.send_id, true, true), SMLTK_OK);
  btsmls_ProcessCapabilities(BTSMLS_XLT_RESULTS);
  ASSERT_EQ(btsmls_EndMessage(cb.send_id, true), SMLTK_OK);
  sent = TakeSent();
  EXPECT_EQ(sent.find("<Results>"), std::string::npos) << sent;
}

}  // namespace
}  // namespace tarnwell
