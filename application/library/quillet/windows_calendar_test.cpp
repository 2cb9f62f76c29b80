// The Windows Calendar store over the user's calendar file on this machine's drive.
#include "application/library/quillet/windows_calendar.h"

#include <gtest/gtest.h>

#include <regex>

#include "application/library/quillet/calendar_item.h"
#include "application/library/quillet/file_bytes.h"
#include "application/library/quillet/ical_values.h"
#include "application/library/quillet/item_store.h"
#include "application/library/quillet/library_state.h"
#include "application/library/quillet/stamp_files.h"
#include "application/library/quillet/sync_folders.h"
#include "application/library/quillet/test_support.h"
#include "platform/base/version.h"
#include "platform/files/files.h"
#include "platform/files/folder_layout.h"
#include "platform/files/shell_folders.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

using testing::Date;
using testing::U8;
using testing::W;

constexpr char kHeader[] =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Microsoft Corporation//Windows Calendar 1.0//EN\r\n"
    "CALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\n";

std::string Event(const std::string& uid, const std::string& summary, const std::string& stamp = "20090101T120000Z") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:" + stamp +
         "\r\nDTSTART:20090601T080000Z\r\nDTEND:20090601T090000Z\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\n";
}

std::string Calendar(const std::string& events, const std::string& head = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\n" + head + events + "END:VCALENDAR\r\n";
}

CalendarItem Appointment(const std::string& subject) {
  CalendarItem item;
  item.subject = W(subject);
  item.start = Date(2009, 6, 2, 10);
  item.end = Date(2009, 6, 2, 11);
  return item;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

FILETIME FileTimeOf(DATE utc) {
  SYSTEMTIME system{};
  VariantTimeToSystemTime(utc, &system);
  FILETIME time{};
  SystemTimeToFileTime(&system, &time);
  return time;
}

// A fresh machine reporting Windows Vista, the system of Windows Calendar.
class WindowsCalendarStore : public ::testing::Test {
 protected:
  WindowsCalendarStore() : version_(platform::version::Machine()) {
    platform::version::WindowsVersion vista;
    vista.major = 6;
    vista.minor = 0;
    vista.build = 6002;
    platform::version::SetMachine(vista);
  }
  ~WindowsCalendarStore() override { platform::version::SetMachine(version_); }

  void TearDown() override {
    AddedItems().clear();
    ModifiedItems().clear();
    DeletedItems().clear();
  }

  // The path the store uses, its folders made.
  static WString CalendarPath() {
    WCHAR local[MAX_PATH];
    SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE);
    const WString folder = WString(local) + u"\\Microsoft\\Windows Calendar";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + u"\\Calendars").c_str(), nullptr);
    return folder + u"\\Calendars\\" + platform::files::UserName() + u"'s Calendar.ics";
  }
  static void PlaceCalendar(const std::string& text, DATE modified = 0) {
    ASSERT_TRUE(WriteFileBytes(CalendarPath(), text));
    if (modified == 0) return;
    ScopedFile file(CreateFileW(CalendarPath().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    const FILETIME time = FileTimeOf(modified);
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time));
  }
  static std::string CalendarText() { return ReadFileBytes(CalendarPath()).value_or("(none)"); }

  static std::string Summary(WindowsMailCalendar& store, int index, WString* uid = nullptr) {
    void* record = nullptr;
    const WString id = store.ReadItem(index, &record);
    if (uid) *uid = id;
    const std::string subject = record ? U8(static_cast<CalendarItem*>(record)->subject) : "(none)";
    store.FreeItem(record);
    return subject;
  }
  static WString Write(WindowsMailCalendar& store, const std::string& subject, const char* id) {
    CalendarItem item = Appointment(subject);
    int unused = 0;
    return store.WriteItem(&item, &unused, id);
  }

  platform::testing::TempMachine machine_;
  platform::version::WindowsVersion version_;
};

TEST_F(WindowsCalendarStore, AMissingCalendarIsMadeWithTheHeaderAndNewEventsAreWrittenBack) {
  {
    WindowsMailCalendar store;
    EXPECT_EQ(CalendarText(), std::string(kHeader) + "END:VCALENDAR\r\n");
    EXPECT_EQ(CalendarText().size(), 140u);
    EXPECT_EQ(store.GetCount(), 0);
    const ItemSnap empty{};
    const ItemSnap first = store.GetFirstItemSnap();
    EXPECT_EQ(std::memcmp(&first, &empty, sizeof empty), 0);
  }
  EXPECT_EQ(CalendarText().size(), 140u);  // nothing changed: not written

  WString uid;
  {
    WindowsMailCalendar store;
    uid = Write(store, "Lunch", nullptr);
    EXPECT_TRUE(std::regex_match(U8(uid), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << U8(uid);
    EXPECT_EQ(store.GetCount(), 1);
  }
  const std::string text = CalendarText();
  EXPECT_EQ(text.rfind(std::string(kHeader) + "BEGIN:VEVENT\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("UID:" + U8(uid) + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("SUMMARY:Lunch\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 27), "END:VEVENT\r\nEND:VCALENDAR\r\n");
}

TEST_F(WindowsCalendarStore, EventsAreReadWrittenAndDeletedByTheirUids) {
  PlaceCalendar(Calendar(Event("first", "One") + Event("caf\xC3\xA9", "Two") + Event("first", "Three") +
                         Event("last", "Four")));
  {
    WindowsMailCalendar store;
    ASSERT_EQ(store.GetCount(), 4);
    WString uid;
    EXPECT_EQ(Summary(store, 1, &uid), "Two");
    EXPECT_EQ(uid, W("caf\xC3\xA9"));
    EXPECT_TRUE(store.ReadItem(4, nullptr).empty());

    // IDs come back in the narrow form of the snapshot records (UTF-8) and find their events.
    EXPECT_EQ(Write(store, "Two changed", "caf\xC3\xA9"), W("caf\xC3\xA9"));
    EXPECT_EQ(Write(store, "Two again", "caf\xC3\xA9"), W("caf\xC3\xA9"));
    EXPECT_EQ(Summary(store, 1), "Two again");
    EXPECT_EQ(Write(store, "One changed", "first"), u"first");  // the first of two
    EXPECT_EQ(Summary(store, 0), "One changed");
    EXPECT_EQ(Summary(store, 2), "Three");
    EXPECT_EQ(Write(store, "Nobody", "nobody"), u"nobody");
    EXPECT_EQ(store.GetCount(), 4);

    EXPECT_EQ(store.DeleteItem("first"), S_OK);
    EXPECT_EQ(Summary(store, 0), "Two again");
    EXPECT_EQ(store.DeleteItem("last"), S_OK);
    EXPECT_EQ(store.DeleteItem("nobody"), S_OK);
    const WString added = Write(store, "Five", nullptr);
    ASSERT_EQ(store.GetCount(), 3);
    EXPECT_EQ(Summary(store, 2, &uid), "Five");
    EXPECT_EQ(uid, added);
  }
  const std::string text = CalendarText();
  EXPECT_EQ(Occurrences(text, "BEGIN:VEVENT"), 3u) << text;
  EXPECT_LT(text.find("SUMMARY:Two again"), text.find("SUMMARY:Three"));
  EXPECT_LT(text.find("SUMMARY:Three"), text.find("SUMMARY:Five"));
  EXPECT_EQ(Occurrences(text, "SUMMARY:Two"), 1u);
}

TEST_F(WindowsCalendarStore, AnUnknownIdChangesNothingAndTheFileIsNotRewritten) {
  const std::string original = Calendar(Event("one", "One"), "CALSCALE:GREGORIAN\r\n");
  PlaceCalendar(original);
  {
    WindowsMailCalendar store;
    EXPECT_EQ(Write(store, "x", "other"), u"other");
    EXPECT_FALSE(store.writeBackPending());
  }
  EXPECT_EQ(CalendarText(), original);
}

TEST_F(WindowsCalendarStore, StampsFollowTheEventsText) {
  const DATE dtStamp = Date(2009, 1, 1, 12);
  const DATE fileTime = Date(2010, 3, 1, 8);
  PlaceCalendar(Calendar(Event("one", "Caf\xC3\xA9")), fileTime);
  auto firstStamp = [] {
    WindowsMailCalendar store;
    const ItemSnap snap = store.GetFirstItemSnap();
    EXPECT_EQ(snap.Id(), "one");
    return snap;
  };
  // Seen first: its DTSTAMP.
  ItemSnap snap = firstStamp();
  EXPECT_EQ(snap.modifiedTime, GetLocalTimeFromUTCTime(dtStamp));
  EXPECT_EQ(snap.createdTime, GetLocalTimeFromUTCTime(dtStamp));
  // The stamp file: the stamp, the count of the text with its terminating zero, the text.
  const auto bytes = ReadFileBytes(GetSaveFilePrefix() + u"one.stamp");
  ASSERT_TRUE(bytes);
  std::int32_t count = 0;
  std::memcpy(&count, bytes->data() + 8, 4);
  EXPECT_EQ(static_cast<std::size_t>(count), bytes->size() - 12);
  EXPECT_EQ(bytes->back(), '\0');
  EXPECT_NE(bytes->find("SUMMARY:Caf\xC3\xA9\r\n"), std::string::npos);

  EXPECT_EQ(firstStamp().modifiedTime, GetLocalTimeFromUTCTime(dtStamp));  // unchanged: the same stamp
  // Changed by another program: when the file was written.
  PlaceCalendar(Calendar(Event("one", "Tea")), fileTime);
  EXPECT_EQ(firstStamp().modifiedTime, GetLocalTimeFromUTCTime(fileTime));
  EXPECT_EQ(firstStamp().modifiedTime, GetLocalTimeFromUTCTime(fileTime));

  // Changed by the store: now.
  WindowsMailCalendar store;
  Write(store, "Coffee", "one");
  const DATE before = CurrentUtcDate();
  snap = store.GetFirstItemSnap();
  EXPECT_GE(snap.modifiedTime, GetLocalTimeFromUTCTime(before));
  const ItemSnap again = store.GetFirstItemSnap();
  EXPECT_EQ(again.modifiedTime, snap.modifiedTime);
  const ItemSnap end{};
  for (int n = 0; n < 2; ++n) {
    const ItemSnap next = store.GetNextItemSnap();
    EXPECT_EQ(std::memcmp(&next, &end, sizeof end), 0);
  }
}

TEST(StampFileNames, PlainUidsNameTheirFilesAndOthersTheirHashes) {
  const WString longUid(600, u'a');
  struct Case {
    WString uid;
    bool plain;
  };
  const Case cases[] = {
      {u"040000008200E00074C5B7101A82E008-1@example.org", true},
      {u"savedTimeStamp", true},  // "savedTimeStamp.stamp" is no file of the store's
      {u"a.b_c-d", true},
      {WString(100, u'x'), true},
      {WString(101, u'x'), false},
      {longUid, false},
      {u"../x", false},
      {u"..\\x", false},
      {u".hidden", false},
      {u"x/y", false},
      {u"C:x", false},
      {u"con", false},
      {u"LPT1.txt", false},
      {u"", false},
      {W("caf\xC3\xA9"), false},
  };
  for (const Case& c : cases) {
    const WString name = StampFileName(c.uid);
    if (c.plain) {
      EXPECT_EQ(name, c.uid + u".stamp");
    } else {
      EXPECT_TRUE(std::regex_match(U8(name), std::regex("[0-9a-f]{64}\\.stamp"))) << U8(name);
    }
  }
  EXPECT_NE(StampFileName(u"../x"), StampFileName(u"..\\x"));
}

TEST_F(WindowsCalendarStore, UidsOfEveryFormLeaveNoFileOutsideTheirOwn) {
  const std::string longUid(600, 'u');
  PlaceCalendar(Calendar(Event("../x", "a") + Event("savedTimeStamp", "b") + Event(longUid, "c") +
                         Event("caf\xC3\xA9/..", "d") + "GARBAGE LINE\r\n:\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\n"));
  const WString prefix = GetSaveFilePrefix();
  {
    WindowsMailCalendar store;
    PortableItemList items;
    EXPECT_EQ(store.GetModifiedItem(nullptr, 0, items), kStoreDone);
    EXPECT_EQ(store.UpdateTimestamp(), kStoreDone);
    EXPECT_EQ(items.size(), 4u);  // the event without a UID is not reported
  }
  // The snapshot folder holds the store's files and one stamp per distinct UID; nothing else
  // appeared anywhere below the partner folder's parent.
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((prefix + u"*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    const std::string name = U8(reinterpret_cast<const char16_t*>(found.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::size_t stamps = 0;
  for (const auto& name : names) {
    if (name.ends_with(".stamp")) {
      ++stamps;
    } else {
      EXPECT_TRUE(name == "WindowsMailCalendar.snap" || name == "WindowsMailCalendar.snaptmp" ||
                  name == "savedTimeStamp")
          << name;
    }
  }
  EXPECT_EQ(stamps, 5u);  // four UIDs and the empty one
  EXPECT_EQ(GetFileAttributesW((prefix + u"..\\x.stamp").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadFileBytes(prefix + u"savedTimeStamp").value_or("").size(), 8u);  // still the anchor
}

TEST_F(WindowsCalendarStore, ACalendarMadeAnewEmptiesTheSnapshotSoNothingIsReportedDeleted) {
  const WString snapPath = GetSaveFilePrefix() + u"WindowsMailCalendar.snap";
  ItemSnap old{};
  old.modifiedTime = Date(2009, 1, 1);
  IdToField("gone", old.itemId);
  ASSERT_TRUE(WriteFileBytes(snapPath, RecordBytes(old)));
  ASSERT_TRUE(WriteChangeRecords(PendingChangesPath(snapPath), {MakeChangeRecord(kItemDeleted, "other")}));
  ASSERT_TRUE(WriteChangeRecords(UnhandledItemsPath(snapPath), {MakeChangeRecord(kItemDeleted, "third")}));

  {
    WindowsMailCalendar store;
    EXPECT_EQ(CalendarText().size(), 140u);
    EXPECT_FALSE(ReadFileBytes(PendingChangesPath(snapPath)));
    EXPECT_FALSE(ReadFileBytes(UnhandledItemsPath(snapPath)));
    PortableItemList items;
    EXPECT_EQ(store.GetModifiedItem("20090101T000000Z", 0, items), kStoreDone);
    EXPECT_TRUE(items.empty());
  }
  EXPECT_EQ(ReadFileBytes(snapPath).value_or("(none)"), "");
}

TEST_F(WindowsCalendarStore, ChangesReachTheFileAtTheWalkAndAFailedWriteStaysPending) {
  PlaceCalendar(Calendar(Event("one", "One")));
  ASSERT_TRUE(WriteFileBytes(CalendarPath() + u".new", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEV"));
  WindowsMailCalendar store;
  EXPECT_FALSE(ReadFileBytes(CalendarPath() + u".new"));  // what a killed write-back left
  const WString first = Write(store, "Added", nullptr);
  EXPECT_TRUE(store.writeBackPending());
  store.GetFirstItemSnap();
  EXPECT_FALSE(store.writeBackPending());
  EXPECT_NE(CalendarText().find("UID:" + U8(first)), std::string::npos);
  EXPECT_FALSE(ReadFileBytes(CalendarPath() + u".new"));

  // A folder in the file's place: the write fails, nothing is lost, and the next one succeeds.
  const WString second = Write(store, "Second", nullptr);
  ASSERT_TRUE(DeleteFileW(CalendarPath().c_str()));
  ASSERT_TRUE(CreateDirectoryW(CalendarPath().c_str(), nullptr));
  store.GetFirstItemSnap();
  EXPECT_TRUE(store.writeBackPending());
  EXPECT_EQ(GetFileAttributesW((CalendarPath() + u".new").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(RemoveDirectoryW(CalendarPath().c_str()));
  store.GetFirstItemSnap();
  EXPECT_FALSE(store.writeBackPending());
  const std::string text = CalendarText();
  EXPECT_NE(text.find("UID:" + U8(first)), std::string::npos);
  EXPECT_NE(text.find("UID:" + U8(second)), std::string::npos);
  EXPECT_NE(text.find("SUMMARY:One"), std::string::npos);
}

TEST_F(WindowsCalendarStore, TheCalendarsOwnHeaderLinesAreReplacedByTheStores) {
  PlaceCalendar(Calendar(Event("one", "One"), "CALSCALE:GREGORIAN\r\nMETHOD:REQUEST\r\nX-WR-CALNAME:Home\r\n"));
  {
    WindowsMailCalendar store;
    Write(store, "Changed", "one");
  }
  const std::string text = CalendarText();
  EXPECT_EQ(text.rfind(kHeader, 0), 0u) << text;
  EXPECT_EQ(Occurrences(text, "PRODID:"), 1u) << text;
  EXPECT_EQ(Occurrences(text, "CALSCALE:"), 1u) << text;
  EXPECT_EQ(Occurrences(text, "METHOD:"), 1u) << text;
  EXPECT_EQ(Occurrences(text, "X-WR-CALNAME:Home\r\n"), 1u) << text;
}

TEST_F(WindowsCalendarStore, AUserWithANonAsciiNameHasTheCalendarAtItsOwnPath) {
  const std::u16string saved = platform::files::UserName();
  platform::files::SetUserName(W("Zo\xC3\xAB"));
  const WString path = CalendarPath();
  EXPECT_EQ(path, W("C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\Microsoft\\Windows Calendar\\Calendars\\Zo\xC3\xAB's Calendar.ics"));
  PlaceCalendar(Calendar(Event("one", "Hers")));
  {
    WindowsMailCalendar store;
    EXPECT_EQ(store.calendarPath(), path);
    ASSERT_EQ(store.GetCount(), 1);
    EXPECT_EQ(Summary(store, 0), "Hers");
    Write(store, "Hers, changed", "one");
  }
  const std::string text = CalendarText();
  platform::files::SetUserName(saved);
  EXPECT_NE(text.find("SUMMARY:Hers\\, changed"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillet
