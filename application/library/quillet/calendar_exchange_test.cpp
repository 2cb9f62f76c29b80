// The main road of the Windows Calendar store, each step a process of its own on a machine with
// Windows Mail (Windows Vista): python3-icalendar, standing in for the calendar program, writes
// the user's calendar; the exchange program reports and applies items; python3-vobject reads the
// reported items, and python3-icalendar (with dateutil) and libical read the file written back.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "application/library/quillet/exchange_runner.h"
#include "platform/base/version.h"
#include "platform/files/files.h"
#include "platform/files/folder_layout.h"
#include "platform/files/path_map.h"
#include "platform/hosts/mail_store_library.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::AnchorNow;
using testing::Slurp;
using testing::WaitForTheNextSecond;

constexpr int kCalendar = 32;

// A path as one shell word.
std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  for (const char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A peer's output lines; a failing peer fails the test with its output.
std::vector<std::string> Peer(const std::string& script, const std::string& arguments) {
  const std::string command = "/usr/bin/python3 " QUILLET_INTEROP_DIR "/" + script + " " + arguments + " 2>&1";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command << ":\n" << text;
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The peer's line for a UID ("[\"uid\", ..."), or empty.
std::string LineOf(const std::vector<std::string>& lines, const std::string& uid) {
  for (const auto& line : lines)
    if (line.rfind("[\"" + uid + "\"", 0) == 0) return line;
  return {};
}

std::string VCalendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n" + body + "END:VCALENDAR\r\n";
}

class CalendarExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    version_ = platform::version::Machine();
    platform::hosts::SetUpMailProgram(platform::hosts::MailProgram::kWindowsMail);
    const std::u16string folder = u"C:\\Users\\" + platform::files::UserName() +
                                  u"\\AppData\\Local\\Microsoft\\Windows Calendar";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + u"\\Calendars").c_str(), nullptr);
    platform::files::HostPath host;
    ASSERT_EQ(platform::files::ResolvePath(folder + u"\\Calendars\\" + platform::files::UserName() +
                                               u"'s Calendar.ics",
                                           platform::files::PathUse::kFile, &host),
              ERROR_SUCCESS);
    calendar_ = host.host;
    fs::create_directories(peer_);
  }
  void TearDown() override { platform::version::SetMachine(version_); }

  // The reported items: "state-id" to the text.
  std::map<std::string, std::string> Reported() const {
    std::map<std::string, std::string> reported;
    const fs::path folder = items_ / ("out-" + std::to_string(kCalendar));
    if (!fs::is_directory(folder)) return reported;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      reported[name.substr(name.find('-') + 1)] = Slurp(entry.path());
    }
    return reported;
  }
  std::string Exchange(const std::vector<std::string>& arguments) {
    fs::remove_all(items_ / ("out-" + std::to_string(kCalendar)));
    const std::string run = runner_.Run(arguments);
    fs::remove_all(items_ / ("in-" + std::to_string(kCalendar)));
    return run;
  }
  // python3-vobject's reading of a reported item.
  std::string VobjectReads(const std::string& text) {
    const fs::path file = peer_ / "item.vcs";
    std::ofstream(file, std::ios::binary) << text;
    const auto lines = Peer("calendar_peer.py", "vcal " + Quoted(file));
    return lines.empty() ? "" : lines.front();
  }
  std::vector<std::string> FileAsReadBy(const std::string& peer) {
    return Peer("ical_peer.py", "read " + peer + " " + Quoted(calendar_));
  }

  platform::testing::TempMachine machine_;
  platform::version::WindowsVersion version_;
  const fs::path peer_ = machine_.root() / "peer";
  const fs::path items_ = machine_.root() / "items";
  const testing::ExchangeRunner runner_{items_};
  fs::path calendar_;
};

TEST_F(CalendarExchange, TheUsersCalendarTravelsBothWaysAndOnlyChangesAreReportedAgain) {
  Peer("calendar_peer.py", "make " + Quoted(calendar_));
  const auto partsBefore = Peer("calendar_peer.py", "parts " + Quoted(calendar_));
  const auto expandedBefore = Peer("ical_peer.py", "expand " + Quoted(calendar_));

  // The phone's changes: a new timed event, an all-day one with "Z" times, a weekly rule with an
  // end date, a changed summary, a deletion and a to-do, which is skipped.
  runner_.Receive(kCalendar, "0-lunch@peer",
                  VCalendar("BEGIN:VEVENT\r\nSUMMARY:Lunch moved\r\nDTSTART:20240312T160000Z\r\n"
                            "DTEND:20240312T170000Z\r\nEND:VEVENT\r\n"));
  runner_.Receive(kCalendar, "1-a",
                  VCalendar("BEGIN:VEVENT\r\nSUMMARY:Phone call\r\nDTSTART:20240310T150000Z\r\n"
                            "DTEND:20240310T153000Z\r\nEND:VEVENT\r\n"));
  runner_.Receive(kCalendar, "1-b",
                  VCalendar("BEGIN:VEVENT\r\nSUMMARY:Day off\r\nDTSTART:20240320T000000Z\r\n"
                            "DTEND:20240320T235959Z\r\nX-DURIDODOD-ALLDAYEVENT:TRUE\r\nEND:VEVENT\r\n"));
  runner_.Receive(kCalendar, "1-c",
                  VCalendar("BEGIN:VEVENT\r\nSUMMARY:Gym\r\nDTSTART:20240402T140000Z\r\nDTEND:20240402T150000Z\r\n"
                            "RRULE:W1 TU TH #0 20240425T140000Z\r\nEND:VEVENT\r\n"));
  runner_.Receive(kCalendar, "1-d", VCalendar("BEGIN:VTODO\r\nSUMMARY:Milk\r\nEND:VTODO\r\n"));
  runner_.Receive(kCalendar, "2-dentist@peer", "");

  WaitForTheNextSecond();
  // The phone took every reported item; the to-do is left unhandled.
  const std::string first = Exchange({"\\PHONE1", "unhandled=d", std::to_string(kCalendar)});
  EXPECT_NE(first.find("get 32 0 meeting@peer,every3@peer,holiday@peer,lunch@peer,dentist@peer,review@peer,old@peer\n"),
            std::string::npos)
      << first;
  std::smatch set;
  ASSERT_TRUE(std::regex_search(first, set, std::regex("set 32 (-?\\d+) lunch@peer,([0-9A-F-]{36}),([0-9A-F-]{36}),"
                                                       "([0-9A-F-]{36}),d,dentist@peer\n")))
      << first;
  const std::string call = set[2], dayOff = set[3], gym = set[4];
  EXPECT_NE(first.find("update 32 0\n"), std::string::npos) << first;

  // Every event reported as vCalendar 1.0, rules as text.
  const auto reported = Reported();
  ASSERT_EQ(reported.size(), 7u);
  EXPECT_EQ(VobjectReads(reported.at("1-meeting@peer")), "[\"Team meeting\", \"20240303T150000Z\", \"W2 SU TU #8\", \"FALSE\"]");
  EXPECT_EQ(VobjectReads(reported.at("1-every3@peer")), "[\"Every third day\", \"20240304T090000Z\", \"D3 #6\", \"FALSE\"]");
  EXPECT_EQ(VobjectReads(reported.at("1-holiday@peer")), "[\"Holiday\", \"20240704T000000\", null, \"TRUE\"]");
  EXPECT_EQ(VobjectReads(reported.at("1-lunch@peer")), "[\"Lunch\", \"20240312T160000Z\", null, \"FALSE\"]");

  // The file as both peers read it: the user's parts unchanged, each header line once, the
  // rules expanding as before or as the phone's rule, its last day included.
  const std::string text = Slurp(calendar_);
  for (const char* header : {"\r\nPRODID:", "\r\nCALSCALE:", "\r\nMETHOD:", "\r\nX-WR-CALNAME:"}) {
    std::size_t count = 0;
    for (auto at = text.find(header); at != std::string::npos; at = text.find(header, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << header << "\n" << text;
  }
  auto partsAfter = Peer("calendar_peer.py", "parts " + Quoted(calendar_));
  auto withoutProdid = [](std::vector<std::string> parts) {
    std::erase_if(parts, [](const std::string& line) { return line.rfind("[\"PRODID\"", 0) == 0; });
    return parts;
  };
  EXPECT_EQ(withoutProdid(partsAfter), withoutProdid(partsBefore));
  const auto expandedAfter = Peer("ical_peer.py", "expand " + Quoted(calendar_));
  for (const char* uid : {"meeting@peer", "every3@peer", "holiday@peer", "review@peer", "old@peer"})
    EXPECT_EQ(LineOf(expandedAfter, uid), LineOf(expandedBefore, uid)) << uid;
  EXPECT_EQ(LineOf(expandedAfter, "dentist@peer"), "");
  EXPECT_EQ(LineOf(expandedAfter, gym),
            "[\"" + gym + "\", [\"20240402T140000Z\", \"20240404T140000Z\", \"20240409T140000Z\", \"20240411T140000Z\", "
            "\"20240416T140000Z\", \"20240418T140000Z\", \"20240423T140000Z\", \"20240425T140000Z\"]]");
  for (const std::string peer : {"icalendar", "libical"}) {
    const auto events = FileAsReadBy(peer);
    EXPECT_NE(LineOf(events, "lunch@peer").find("\"Lunch moved\""), std::string::npos) << peer;
    EXPECT_NE(LineOf(events, call).find("\"Phone call\", \"\", \"\", \"20240310T150000Z\", \"20240310T153000Z\""),
              std::string::npos)
        << peer;
    EXPECT_NE(LineOf(events, dayOff).find("\"Day off\", \"\", \"\", \"20240320\", \"20240321\""), std::string::npos)
        << peer << "\n" << LineOf(events, dayOff);
    EXPECT_NE(LineOf(events, gym).find("\"20240425T140000Z\"]"), std::string::npos) << peer;
    EXPECT_NE(std::find(events.begin(), events.end(), "[\"components\", \"VTODO\", 1]"), events.end()) << peer;
    for (const auto& line : events) EXPECT_NE(line.rfind("[\"error\"", 0), 0u) << peer << ": " << line;
  }

  // Anchored at the first exchange's end, the next one reports nothing.
  WaitForTheNextSecond();
  const std::string firstEnd = AnchorNow();
  WaitForTheNextSecond();
  const std::string second = Exchange({"\\PHONE1", "anchor=" + firstEnd, std::to_string(kCalendar)});
  EXPECT_NE(second.find("get 32 0 \n"), std::string::npos) << second;

  // The calendar program changes one summary and deletes one event: exactly those two come.
  const std::string secondEnd = AnchorNow();
  WaitForTheNextSecond();
  Peer("calendar_peer.py", "edit " + Quoted(calendar_) + " review@peer Reviewed old@peer");
  const std::string third = Exchange({"\\PHONE1", "anchor=" + secondEnd, std::to_string(kCalendar)});
  EXPECT_NE(third.find("get 32 0 review@peer,old@peer\n"), std::string::npos) << third;
  const auto changes = Reported();
  ASSERT_TRUE(changes.contains("0-review@peer"));
  EXPECT_TRUE(changes.contains("2-old@peer"));
  EXPECT_NE(VobjectReads(changes.at("0-review@peer")).find("\"Reviewed\""), std::string::npos);
}

TEST_F(CalendarExchange, ARunKilledWhileWritingBackLeavesTheOldFileOrTheNewOneWhole) {
  std::string calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Peer//EN\r\n";
  constexpr int kEvents = 1000;
  for (int i = 0; i < kEvents; ++i)
    calendar += "BEGIN:VEVENT\r\nUID:e" + std::to_string(i) +
                "\r\nDTSTAMP:20240102T120000Z\r\nDTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\n"
                "SUMMARY:Event number " + std::to_string(i) + " with a summary of some length\r\nEND:VEVENT\r\n";
  calendar += "END:VCALENDAR\r\n";
  std::ofstream(calendar_, std::ios::binary) << calendar;
  runner_.Receive(kCalendar, "1-a",
                  VCalendar("BEGIN:VEVENT\r\nSUMMARY:Phone call\r\nDTSTART:20240310T150000Z\r\n"
                            "DTEND:20240310T153000Z\r\nEND:VEVENT\r\n"));

  // Killed as soon as the phone's item is applied: the write-back runs at the walk that follows.
  std::string error;
  auto program = runner_.Start({"\\PHONE1", std::to_string(kCalendar)}, &error);
  ASSERT_TRUE(program) << error;
  ASSERT_TRUE(program->WaitLine("set 32 0", platform::testing::kReadyMs)) << program->Describe();
  ::kill(program->pid(), SIGKILL);
  program->WaitExit(platform::testing::kReadyMs);

  const std::string left = Slurp(calendar_);
  if (left != calendar) {
    std::size_t events = 0;
    for (auto at = left.find("BEGIN:VEVENT\r\n"); at != std::string::npos; at = left.find("BEGIN:VEVENT\r\n", at + 1))
      ++events;
    EXPECT_EQ(events, kEvents + 1u);
    EXPECT_TRUE(left.ends_with("END:VEVENT\r\nEND:VCALENDAR\r\n"));
    EXPECT_NE(left.find("SUMMARY:Phone call\r\n"), std::string::npos);
  }
  // The next run finds a calendar it reads whole, and no half-written file stays beside it.
  fs::remove_all(items_ / ("in-" + std::to_string(kCalendar)));
  const std::string next = Exchange({"\\PHONE1", std::to_string(kCalendar)});
  EXPECT_NE(next.find("count 32 " + std::to_string(left == calendar ? kEvents : kEvents + 1) + "\n"),
            std::string::npos)
      << next.substr(0, 200);
  EXPECT_FALSE(fs::exists(calendar_.string() + ".new"));
}

}  // namespace
}  // namespace quillet
