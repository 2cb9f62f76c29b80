// The synchronisation store over real files: the line grammar, look-ups, the store sets of the
// engines, the sync table's delete marker and purge, change-log entries, the information log,
// the device information, and the checks that keep line ends out of the files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarnwell/sync/sync_files.h"
#include "tarnwell/sync/sync_fixture.h"
#include "tarnwell/sync/sync_store.h"

namespace tarnwell {
namespace {

using testing::SyncStoreTest;

constexpr tSYNC_ENGINE kEngine = SYNC_ENGINE_IRMC_SERVER;

// Shares the open call and the whole-file read-back. Files live in the folder that Path() builds
// on, and mode 0 is the default so that most tests keep what Write() put there.
class SyncStore : public SyncStoreTest {
 protected:
  UINT16 Open(const char* name, UINT16 mode = 0, tSYNC_ENGINE engine = kEngine) {
    const std::u16string path = Path(name);
    return sync_OpenStore(engine, path.c_str(), mode, local_InitStore);
  }
  // Each line of the file as "name|value|length", up to the first that reads as 0.
  std::vector<std::string> Props(UINT16 handle) {
    std::vector<std::string> out;
    // Goes back to the start, so the listing is the same wherever the last look-up or write left
    // the position.
    sync_SeekStore(handle, 0, 0);
    // The value buffer is 64064 bytes, so it goes on the heap and not on the stack.
    std::vector<char> name(SYNC_MAX_NAME), value(SYNC_MAX_VALUE);
    // A result of 0 means an empty line as well as the end of the file, so lines behind an empty
    // one are missing from the list.
    for (UINT32 n; (n = sync_GetProp(handle, name.data(), SYNC_MAX_NAME, value.data(), SYNC_MAX_VALUE)) > 0;)
      out.push_back(std::string(name.data()) + "|" + value.data() + "|" + std::to_string(n));
    return out;
  }
};

TEST_F(SyncStore, LinesSplitAtTheFirstColonAndLookUpsStopAtAnEmptyLine) {
  // Each line tries one rule. The 0xFF ends "FF:x" without swallowing the "Y" behind it, while the
  // CR after "CR:v" also costs the next byte, here the "Q". The empty line hides HIDDEN.
  Write(Path("a.txt"), "A:B:C\r\nN;TYPE=X:V\r\nnocolon\r\nFF:x\xFFY:z\r\nCR:v\rQW:w\r\n\r\nHIDDEN:1\r\n");
  const UINT16 h = Open("a.txt");
  ASSERT_NE(h, 0);
  EXPECT_EQ(Props(h), (std::vector<std::string>{"A|B:C|5", "N;TYPE=X|V|10", "nocolon||7", "FF|x|4", "Y|z|3",
                                                "CR|v|4", "W|w|3"}));  // the byte after a CR is skipped

  struct Find {
    const char* name;
    UINT32 size;
    UINT32 result;
    const char* value;
  };
  // A found value gives its length + 1: "B:C" gives 4, and the empty value of "nocolon" still
  // gives 1, which tells it from 0 for not found. "N" matches because the stored name is cut at
  // ';', and for the same reason the full "N;TYPE=X" does not. With size 3, "B:C" is cut to "B:"
  // and its terminator.
  const Find finds[] = {{"A", 64, 4, "B:C"},   {"N", 64, 2, "V"},  {"N;TYPE=X", 64, 0, ""},
                        {"HIDDEN", 64, 0, ""}, {"A", 3, 3, "B:"}, {"nocolon", 8, 1, ""}};
  for (const Find& f : finds) {
    char value[64] = "junk";
    EXPECT_EQ(sync_FindProp(h, f.name, value, f.size), f.result) << f.name;
    // The buffer is compared only after a hit; what a failed look-up leaves in it is not tested.
    if (f.result) {
      EXPECT_STREQ(value, f.value) << f.name;
    }
  }
  EXPECT_TRUE(Traced("SYNC:  Buffer to small to hold 'A' property (4 > 3)"));

  char name[16] = {};
  // The name comes back whole, parameters included: "N;TYPE=X" is 8 characters, plus 1. Only
  // look-ups by name stop at the ';'.
  EXPECT_EQ(sync_FindPropId(h, "V", name, sizeof name), 9u);
  EXPECT_STREQ(name, "N;TYPE=X");
  // The value "1" stands only in the HIDDEN line, so this search too must end at the empty line.
  EXPECT_EQ(sync_FindPropId(h, "1", name, sizeof name), 0u);
  // The position stays behind the line found: the next line follows.
  char value[16];
  ASSERT_EQ(sync_FindProp(h, "A", value, sizeof value), 4u);
  EXPECT_EQ(sync_ReadLine(h, value, sizeof value), 10u);
  EXPECT_STREQ(value, "N;TYPE=X:V");
}

TEST_F(SyncStore, LongNamesAndValuesAreCut) {
  const std::string name(300, 'n'), value(70000, 'v');
  Write(Path("long.txt"), name + ":" + value + "\r\n");
  const UINT16 h = Open("long.txt");
  std::vector<char> n(SYNC_MAX_NAME), v(SYNC_MAX_VALUE);
  // The result counts the whole line in the file, 300 + 1 + 70000 = 70301, not the shorter parts
  // that were kept. A caller can't use it as the length of either buffer.
  EXPECT_EQ(sync_GetProp(h, n.data(), SYNC_MAX_NAME, v.data(), SYNC_MAX_VALUE), 70301u);
  EXPECT_EQ(std::strlen(n.data()), 271u);
  EXPECT_EQ(std::strlen(v.data()), 64063u);
  char small[4];
  // The line above was read to its end, so the position must go back before it can be read a
  // second time.
  sync_SeekStore(h, 0, 0);
  EXPECT_EQ(sync_ReadLine(h, small, sizeof small), 3u);
  EXPECT_STREQ(small, "nnn");
}

TEST_F(SyncStore, EachEngineHasItsOwnEightStores) {
  std::vector<UINT16> handles;
  for (int i = 0; i < 8; ++i) {
    handles.push_back(Open(("s" + std::to_string(i)).c_str()));
    ASSERT_NE(handles.back(), 0);
  }
  // Engine 0, slot 0 gives 0 * 8 + 0 + 1 = 1, which keeps 0 free to mean no store.
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(Open("ninth"), 0);
  EXPECT_TRUE(Traced("SYNC:  sync_OpenStore - ERROR: No more handles (C:\\Sync/ninth)"));

  // Another engine opens its own, and clearing its set leaves the first engine's stores open.
  const UINT16 other = Open("other", 0, SYNC_ENGINE_SYNCML_SERVER);
  // Engine 2, slot 0 gives 2 * 8 + 0 + 1 = 17.
  EXPECT_EQ(other, 2 * SYNC_MAX_STORES + 1);
  sync_InitStores(SYNC_ENGINE_SYNCML_SERVER);
  // Counts the bytes written, line end included: "K:V" CR LF is 5.
  EXPECT_EQ(sync_AddProp(handles[0], "K", "V"), 5u);
  EXPECT_EQ(sync_AddProp(other, "K", "V"), 0u);
  EXPECT_TRUE(Traced("SYNC:  sync_AddProp - Store not opened"));
  // The file is read while its store is still open, so the added line must have reached it without
  // a close.
  EXPECT_EQ(Read(Path("s0")), "K:V\r\n");

  EXPECT_EQ(sync_CloseStore(handles[7]), 0);
  EXPECT_NE(Open("ninth"), 0);  // the slot is free again
  // The eight slots are all taken again here, yet the trace names the missing initialiser. That
  // check must therefore come before a full set is reported.
  EXPECT_EQ(sync_OpenStore(kEngine, Path("x").c_str(), 0, nullptr), 0);
  EXPECT_TRUE(Traced("SYNC:  sync_OpenStore - ERROR: No initialization routine"));
}

TEST_F(SyncStore, IllegalAndFreeHandles) {
  char buffer[8];
  struct Case {
    UINT16 handle;
    const char* trace;
  };
  // Handle 33 is the first past the last valid one, 4 * 8 = 32. Handle 5 is in range but its slot
  // holds no file, which has a trace of its own.
  const Case cases[] = {{0, "SYNC:  sync_ReadStore - Illegal store 0"},
                        {SYNC_ENGINE_COUNT * SYNC_MAX_STORES + 1, "SYNC:  sync_ReadStore - Illegal store 33"},
                        {5, "SYNC:  sync_ReadStore - Store not opened"}};
  for (const Case& c : cases) {
    // Drops the traces of the row before, so that each row has to produce its own.
    platform::kernel::ClearDebugOutput();
    EXPECT_EQ(sync_ReadStore(c.handle, buffer, sizeof buffer), 0u);
    EXPECT_EQ(sync_SeekStore(c.handle, 0, 0), -1);
    EXPECT_EQ(sync_FindProp(c.handle, "A", buffer, sizeof buffer), 0u);
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
  }
  EXPECT_EQ(sync_CloseStore(0), 1);
  EXPECT_TRUE(Traced("SYNC:  sync_CloseStore illegal store 0"));
  EXPECT_EQ(sync_ReadLine(0, buffer, sizeof buffer), 0u);
  const UINT16 h = Open("f");
  // A null buffer and a zero length both give 0 even though the store is open.
  EXPECT_EQ(sync_ReadStore(h, nullptr, 4), 0u);
  EXPECT_EQ(sync_WriteStore(h, "x", 0), 0u);
}

TEST_F(SyncStore, ModesCreateOrTruncate) {
  EXPECT_EQ(Read(Path("new.txt")), "<none>");
  const UINT16 h = Open("new.txt", 0);
  ASSERT_NE(h, 0);
  EXPECT_EQ(Read(Path("new.txt")), "");
  sync_CloseStore(h);
  Write(Path("old.txt"), "A:1\r\n");
  char value[8];
  const UINT16 kept = Open("old.txt", 0);
  EXPECT_EQ(sync_FindProp(kept, "A", value, sizeof value), 2u);
  // The look-up left the position behind the line found, and the new line must still go to the end
  // of the file.
  EXPECT_EQ(sync_AddProp(kept, "B", "2"), 5u);
  sync_CloseStore(kept);
  EXPECT_EQ(Read(Path("old.txt")), "A:1\r\nB:2\r\n");
  // Opening in mode 1 is enough to empty the file; nothing is written before the close.
  sync_CloseStore(Open("old.txt", 1));
  EXPECT_EQ(Read(Path("old.txt")), "");
  // The file can be created but not its folder, so the open fails.
  EXPECT_EQ(Open("nofolder/x.txt", 1), 0);
  EXPECT_EQ(sync_OpenStore(kEngine, nullptr, 0, local_InitStore), 0);
  EXPECT_TRUE(Traced("SYNC:  local_OpenStore error"));
}

TEST_F(SyncStore, LineEndsNeverReachAFile) {
  const UINT16 h = Open("t.tbl");
  const char* bad[] = {"a\rb", "a\nb", "a\xFF"};
  // Each text is tried as the value and as the name, because either one could break the line.
  for (const char* text : bad) {
    EXPECT_EQ(sync_AddProp(h, "1", text), 0u);
    EXPECT_EQ(sync_AddProp(h, text, "1"), 0u);
  }
  EXPECT_EQ(Read(Path("t.tbl")), "");
  EXPECT_TRUE(Traced("SYNC:  sync_AddProp - line end in"));

  struct Luid {
    std::string text;
    bool storable;
  };
  // 511 characters is the longest that may be stored. The text with a NUL is built with an
  // explicit length of 2, since a plain literal would end at the NUL and pass as "1". Empty text
  // and a colon are both allowed.
  const Luid luids[] = {{std::string(511, 'x'), true}, {std::string(512, 'x'), false}, {"", true},
                        {"12\r", false},                {"1\n2", false},                {std::string("1\0", 2), false},
                        {"\xFF", false},                {"a:b", true}};
  for (const Luid& l : luids) EXPECT_EQ(sync_IsStorableLuid(l.text), l.storable) << l.text.size();
}

TEST_F(SyncStore, DeletedEntriesAreMarkedInPlaceThenPurged) {
  // Holds one live entry to delete, one already dotted out, and a last line without CR LF.
  Write(Path("pb_sync.tbl"), "1:A\r\n12345:77\r\n3:C\r\n..:.\r\n4:D");
  const UINT16 h = Open("pb_sync.tbl");
  char value[8];
  ASSERT_EQ(sync_FindProp(h, "12345", value, sizeof value), 3u);
  // "12345:77" is 8 characters and its CR LF 2 more, so 10 bytes lead back from behind the line.
  // Origin 1 counts from the current position.
  sync_SeekStore(h, -10, 1);  // back to the start of the line
  sync_DeleteSyncEngineEntry(h, "12345", "77");
  sync_CloseStore(h);
  // Each character but the colon becomes a dot, so the line keeps its length and the lines after
  // it stay where they were.
  EXPECT_EQ(Read(Path("pb_sync.tbl")), "1:A\r\n.....:..\r\n3:C\r\n..:.\r\n4:D");

  sync_PurgeSyncTable(kEngine, kFolder, SYNC_STORE_PHONEBOOK);
  // Both dotted lines go, the new one and the old one. The last line comes through without gaining
  // a CR LF.
  EXPECT_EQ(Read(Path("pb_sync.tbl")), "1:A\r\n3:C\r\n4:D");
  EXPECT_EQ(Read(Path("temp.tbl")), "<none>");
  EXPECT_TRUE(Traced("SYNC:  Purged 2 entries from Sync Table (C:\\Sync/pb_sync.tbl)"));

  // Nothing dropped: the table is rewritten the same, without the trace.
  platform::kernel::ClearDebugOutput();
  sync_PurgeSyncTable(kEngine, kFolder, SYNC_STORE_PHONEBOOK);
  EXPECT_EQ(Read(Path("pb_sync.tbl")), "1:A\r\n3:C\r\n4:D");
  EXPECT_FALSE(Traced("SYNC:  Purged"));
}

TEST(SyncLogEntry, ParsesTheFourFields) {
  struct Case {
    const char* text;
    char action;
    UINT32 counter;
    const char* stamp;
    const char* id;
  };
  // The first three colons split the fields, so an id keeps its own colons, as in "LUID:x". A
  // stamp of 22 characters is cut to 18. Missing fields read as 0 or empty, and a text that
  // doesn't start with a known action letter gives action 0.
  const Case cases[] = {
      {"DID:abc", 0, 0, "", ""},
      {"SN:1", 0, 0, "", ""},
      {"*", 0, 0, "", ""},
      {".:5::12", 0, 0, "", ""},
      {"m:5::12", 'm', 5, "", "12"},
      {"H:17:20240101T101010Z:LUID:x", 'H', 17, "20240101T101010Z", "LUID:x"},
      {"d:3:1234567890123456789012:9", 'd', 3, "123456789012345678", "9"},
      {"M:::77", 'M', 0, "", "77"},
      {"M", 'M', 0, "", ""},
      {"X:1::2", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    // The odd starting values show whether the parser really sets the action and the counter.
    char action = 'z', stamp[19], id[16];
    UINT32 counter = 99;
    sync_ParseLogEntry(c.text, &action, &counter, stamp, id, sizeof id);
    EXPECT_EQ(action, c.action) << c.text;
    // With action 0 the other outputs have no promised content, and stamp and id start
    // uninitialised, so they are not compared.
    if (!c.action) continue;
    EXPECT_EQ(counter, c.counter) << c.text;
    EXPECT_STREQ(stamp, c.stamp) << c.text;
    EXPECT_STREQ(id, c.id) << c.text;
  }
  char action = 0, stamp[19];
  UINT32 counter = 0;
  // A caller that doesn't want the id may pass null with size 0; the other fields are still
  // parsed.
  sync_ParseLogEntry("M:2:T:id", &action, &counter, stamp, nullptr, 0);
  EXPECT_EQ(counter, 2u);
}

TEST_F(SyncStore, AnchorLogsAndErasedLogLines) {
  tSYNC_ANCHOR local{}, device{};
  // Filled beforehand to show that a log without an id clears the buffer. It holds 25 characters
  // and a terminator.
  char did[26] = "junk";
  ASSERT_TRUE(sync_ReadAnchorLog(kEngine, kFolder, SYNC_STORE_CALENDAR, &local, &device, did));
  EXPECT_EQ(Read(Path("cal_anchor.log")), "");  // created empty: all zero
  EXPECT_EQ(local.changeCounter + device.changeCounter, 0u);
  EXPECT_STREQ(did, "");

  // The largest 32-bit value, which a signed conversion on the way out or back would spoil.
  local.changeCounter = 4294967295u;
  std::strcpy(local.timeStamp, "20240101T000000Z");
  device.changeCounter = 17;
  ASSERT_TRUE(sync_WriteAnchorLog(kEngine, kFolder, SYNC_STORE_CALENDAR, local, device, "DB1"));
  EXPECT_EQ(Read(Path("cal_anchor.log")),
            "LOCAL-CC:4294967295\r\nDEVICE-CC:17\r\nLOCAL-TS:20240101T000000Z\r\nDEVICE-TS:\r\nLOCAL-DID:DB1\r\n");
  tSYNC_ANCHOR l2{}, d2{};
  ASSERT_TRUE(sync_ReadAnchorLog(kEngine, kFolder, SYNC_STORE_CALENDAR, &l2, &d2, did));
  EXPECT_EQ(l2.changeCounter, 4294967295u);
  EXPECT_STREQ(l2.timeStamp, "20240101T000000Z");
  EXPECT_EQ(d2.changeCounter, 17u);
  EXPECT_STREQ(did, "DB1");
  EXPECT_TRUE(Traced("       Device CC - 17"));

  // Both values are longer than their fields: 30 characters are cut to 18 and 40 to 25.
  Write(Path("cal_anchor.log"), "DEVICE-TS:" + std::string(30, 'T') + "\r\nLOCAL-DID:" + std::string(40, 'D') + "\r\n");
  ASSERT_TRUE(sync_ReadAnchorLog(kEngine, kFolder, SYNC_STORE_CALENDAR, &l2, &d2, did));
  EXPECT_EQ(std::strlen(d2.timeStamp), 18u);
  EXPECT_EQ(std::strlen(did), 25u);

  // Lines that start with a dot are erased entries and are passed over. The empty line ends the
  // reading, so "M:4::8" is not reached.
  Write(Path("change.log"), "..::\r\nM:1::5\r\n.:2::6\r\nH:3::7\r\n\r\nM:4::8\r\n");
  const UINT16 h = Open("change.log");
  char line[32];
  std::vector<std::string> lines;
  while (sync_ReadLogLine(h, line, sizeof line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"M:1::5", "H:3::7"}));
}

TEST(SyncStoreNames, ShortNames) {
  const char* names[] = {"pb", "cal", "nt", "inmsg", "sentmsg", "outmsg", "???"};
  // Index 6 is the first without a name of its own.
  for (UINT16 store = 0; store < 7; ++store) EXPECT_STREQ(sync_StoreName(store), names[store]);
  EXPECT_STREQ(sync_StoreName(0xFFFF), "???");
}

TEST_F(SyncStore, TheInformationLogPerStore) {
  struct Case {
    UINT16 store;
    const char* file;
    std::size_t lines;
  };
  const Case cases[] = {{SYNC_STORE_PHONEBOOK, "pb_info.log", 12}, {SYNC_STORE_CALENDAR, "cal_info.log", 9},
                        {SYNC_STORE_NOTES, "nt_info.log", 9},      {SYNC_STORE_INMSG, "inmsg_info.log", 10},
                        {SYNC_STORE_OUTMSG, "outmsg_info.log", 10}};
  for (const Case& c : cases) {
    // Neither 0 nor 1, so a flag that was not set would show.
    BYTE changed = 7;
    const UINT16 h = sync_OpenInfoLog(kEngine, c.store, 42, "DB1", &changed, kFolder);
    ASSERT_NE(h, 0) << c.file;
    EXPECT_EQ(changed, 1) << c.file;  // a new log counts as changed
    // Moving by 0 from the current position returns that position, which must equal the file's
    // size.
    EXPECT_EQ(sync_SeekStore(h, 0, 1), static_cast<long>(Read(Path(c.file)).size()));  // left at its end
    EXPECT_EQ(Props(h).size(), c.lines) << c.file;
    sync_CloseStore(h);
  }
  EXPECT_EQ(Read(Path("pb_info.log")),
            "Total-Records:42\r\nLast-Used-Index:0\r\nMaximum-Records:*\r\nIEL:8\r\nHD:NO\r\nSAT:CC\r\nSAI:NO\r\n"
            "SAU:YES\r\nDID:DB1\r\nICL:NO\r\nOCL:NO\r\nMCL:NO\r\n");

  struct Again {
    const char* databaseId;
    BYTE changed;
    const char* did;
  };
  // The rows build on each other, starting from the calendar log made above with "DB1". The same
  // id leaves the flag at 0, null keeps the stored id, and a different id sets the flag and
  // replaces it.
  const Again again[] = {{"DB1", 0, "DB1"}, {nullptr, 0, "DB1"}, {"DB2", 1, "DB2"}};
  for (const Again& a : again) {
    BYTE changed = 7;
    sync_CloseStore(sync_OpenInfoLog(kEngine, SYNC_STORE_CALENDAR, 1, a.databaseId, &changed, kFolder));
    EXPECT_EQ(changed, a.changed) << (a.databaseId ? a.databaseId : "null");
    EXPECT_NE(Read(Path("cal_info.log")).find(std::string("DID:") + a.did + "\r\n"), std::string::npos);
  }
  Write(Path("nt_info.log"), "Total-Records:1\r\n");
  BYTE changed = 0;
  sync_CloseStore(sync_OpenInfoLog(kEngine, SYNC_STORE_NOTES, 1, nullptr, &changed, kFolder));
  EXPECT_EQ(changed, 1);  // no DID
  EXPECT_NE(Read(Path("nt_info.log")).find("DID:\r\n"), std::string::npos);

  // An unknown store is refused before a file is created for it.
  EXPECT_EQ(sync_OpenInfoLog(kEngine, 6, 1, "DB1", &changed, kFolder), 0);
  EXPECT_EQ(Read(Path("???_info.log")), "<none>");
}

TEST_F(SyncStore, DeviceInformationDefaultsOnlyWhenEmpty) {
  UINT16 h = sync_OpenDeviceInfo(kEngine, kFolder);
  ASSERT_NE(h, 0);
  const auto lines = Props(h);
  // The first open finds no file and writes sixteen default lines.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines.front(), "MANU|CORVANE|12");
  EXPECT_EQ(lines.back(), "MSG-SENT-BOX|NO|15");
  sync_CloseStore(h);
  // One line is enough to count as filled: the defaults are not merged into it.
  Write(Path("device.txt"), "MANU:Phone\r\n");
  h = sync_OpenDeviceInfo(kEngine, kFolder);
  sync_CloseStore(h);
  EXPECT_EQ(Read(Path("device.txt")), "MANU:Phone\r\n");
}

}  // namespace
}  // namespace tarnwell
