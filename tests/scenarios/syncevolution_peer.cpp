/*
 * Runs command-line tools, Python scripts and SyncEvolution as child processes, and turns what
 * they print or save into values a test can compare. The folder reader and the XPath lookup both
 * end in one helper that starts a command, waits for it and collects its output. The bridge class
 * keeps its child running between Start and Stop: Start learns the two ports from its first lines,
 * Event waits for a later line, and Saved opens the message file such a line names. Most failures
 * are recorded as gtest failures and a fallback value is returned, so a caller that must not go on
 * has to check the result.
 */
#include "tests/scenarios/syncevolution_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/hosts/ferrow_api.h"
#include "tests/scenarios/application_records.h"

namespace syncml_interop {

namespace fs = std::filesystem;
using platform::testing::ChildOptions;
using platform::testing::ChildProcess;
using platform::testing::kReadyMs;

// A stream that failed to open yields no characters, so a missing file and an empty one look alike
// to the caller.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a command prints on its standard output, and whether it ended with 0.
std::pair<bool, std::string> RunTool(const std::vector<std::string>& argv) {
  std::string error;
  auto child = ChildProcess::Start(argv, {}, &error);
  // The start error takes the place of the output, so a caller that prints the text on failure
  // shows the reason.
  if (!child) return {false, error};
  const auto status = child->WaitExit(kReadyMs);
  // Output can still be in the pipe when the process has ended; reading it before its end could
  // cut the text short.
  child->WaitOutputEnd(kReadyMs);
  return {status && *status == 0, child->Output()};
}

std::vector<std::string> PythonRows(const char* script, const fs::path& folder) {
  auto [ok, text] = RunTool({"/usr/bin/python3", "-c", script, folder.string()});
  EXPECT_TRUE(ok) << text;
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < text.size();) {
    // The min turns "not found" into the text's end, so a last line without a newline still
    // counts. For "a\n\nb" the rows are "a" and "b": the empty middle line has end == at and is
    // skipped.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) rows.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return rows;
}

// The script prints the file name, an error text, the kind and then that kind's fields, and the
// loop below undoes its escaping. A file with several events gives a row for each; if a later one
// cannot be read, the rows already printed stay and an error row follows. The note's length counts
// characters, while its MD5 is taken over the UTF-8 bytes.
std::vector<PimItem> PimItemsIn(const fs::path& folder) {
  // One line an item: its fields tab-separated, each with backslash, tab, CR and LF escaped.
  static const char kReader[] =
      "import hashlib, os, sys, vobject\n"
      "def out(*fields):\n"
      "    esc = lambda v: str(v).replace('\\\\', '\\\\\\\\').replace('\\t', '\\\\t').replace('\\r', '\\\\r')"
      ".replace('\\n', '\\\\n')\n"
      "    print('\\t'.join(esc(v) for v in fields))\n"
      "for name in sorted(os.listdir(sys.argv[1])):\n"
      "    path = os.path.join(sys.argv[1], name)\n"
      "    if not os.path.isfile(path):\n"
      "        continue\n"
      "    text = open(path, encoding='utf-8', errors='replace').read()\n"
      "    upper = text.upper()\n"
      "    if 'BEGIN:VCARD' not in upper and 'BEGIN:VCALENDAR' not in upper:\n"
      "        continue\n"
      "    lines, qp = [], False  # quoted-printable soft breaks, which vobject leaves, joined\n"
      "    for line in text.splitlines(True):\n"
      "        if qp:\n"
      "            lines[-1] = lines[-1].rstrip('\\r\\n')[:-1] + line\n"
      "        else:\n"
      "            lines.append(line)\n"
      "        qp = ('QUOTED-PRINTABLE' in lines[-1].split(':', 1)[0].upper()\n"
      "              and lines[-1].rstrip('\\r\\n').endswith('='))\n"
      "    text = ''.join(lines)\n"
      "    try:\n"
      "        item = vobject.readOne(text)\n"
      "        if item.name == 'VCALENDAR':\n"
      "            for event in item.vevent_list:\n"
      "                out(name, '', 'event', event.summary.value, event.dtstart.value.strftime('%Y%m%dT%H%M'))\n"
      "            continue\n"
      "        fn = item.fn.value if 'fn' in item.contents else ''\n"
      "        tel = item.contents['tel'][0].value if 'tel' in item.contents else ''\n"
      "        note = item.note.value if 'note' in item.contents else ''\n"
      "        compact = ''.join(note.split())\n"
      "        photo = item.photo.value if 'photo' in item.contents else b''\n"
      "        if isinstance(photo, str):\n"
      "            photo = photo.encode()\n"
      "        out(name, '', 'card', fn, item.n.value.family, tel, note, len(compact),\n"
      "            hashlib.md5(compact.encode()).hexdigest()[:8], photo.hex())\n"
      "    except Exception as e:\n"
      "        out(name, str(e) or repr(e))\n";
  std::vector<PimItem> items;
  for (const std::string& row : PythonRows(kReader, folder)) {
    std::vector<std::string> fields(1);
    for (std::size_t at = 0; at < row.size(); ++at) {
      // A raw tab can only be a separator, since tabs inside a value arrive as a backslash and a
      // "t".
      if (row[at] == '\t') {
        fields.emplace_back();
      } else if (row[at] == '\\' && at + 1 < row.size()) {
        // Stepping past the escaped character keeps it from being read again: two backslashes and
        // a "t" become one backslash and a "t", not a tab.
        const char c = row[++at];
        fields.back() += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
      } else {
        fields.back() += row[at];
      }
    }
    // An error row has 2 fields, an event 5 and a card 10; padding to 10 makes every index used
    // below valid. An error row's kind is then empty and matches neither branch.
    fields.resize(10);
    PimItem item;
    item.file = fields[0];
    item.error = fields[1];
    if (fields[2] == "event") {
      item.event = true;
      item.summary = fields[3];
      item.start = fields[4];
    } else if (fields[2] == "card") {
      item.fn = fields[3];
      item.family = fields[4];
      item.tel = fields[5];
      item.note = fields[6];
      // std::stoul throws on an empty string, hence the test.
      item.compactNoteLength = fields[7].empty() ? 0 : std::stoul(fields[7]);
      item.compactNoteMd5 = fields[8];
      // Two hexadecimal digits make one byte: "ffd8" gives 0xFF and 0xD8.
      for (std::size_t at = 0; at + 1 < fields[9].size(); at += 2)
        item.photo += static_cast<char>(std::stoi(fields[9].substr(at, 2), nullptr, 16));
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The text of the element a path of local names leads to from the root ("SyncHdr/SessionID"),
// whatever its namespace; empty when there is none.
std::string XPathText(const fs::path& xml, const std::string& path) {
  // "SyncHdr/SessionID" adds one local-name() step for each name below the root. string() of an
  // empty node set is "", which is how a missing element comes back empty.
  std::string expression = "string(/*[local-name()='SyncML']";
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    expression += "/*[local-name()='" + path.substr(at, slash - at) + "']";
    at = slash + 1;
  }
  expression += ")";
  auto [ok, text] = RunTool({"xmllint", "--xpath", expression, xml.string()});
  EXPECT_TRUE(ok) << expression << ": " << text;
  // xmllint ends its result with a newline that is not part of the element; only that one is
  // removed.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// SyncEvolution's own folders under `home`.
ChildOptions SyncEvolutionEnvironment(const fs::path& home, std::vector<std::pair<std::string, std::string>> more) {
  ChildOptions options;
  options.folder = home;
  options.environment = {{"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                         {"XDG_DATA_HOME", (home / ".local/share").string()},
                         {"XDG_CACHE_HOME", (home / ".cache").string()},
                         {"XDG_RUNTIME_DIR", (home / "run").string()}};
  for (auto& pair : more) options.environment.push_back(std::move(pair));
  fs::create_directories(home / "run");
  // The XDG rules want the runtime folder open to its owner alone, so replace drops whatever group
  // and other bits the umask left.
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  return options;
}

// A SyncEvolution run to its end; its status, or -1 (a gtest failure) when it does not end in
// time; `describe` gets what it printed.
int RunSyncEvolutionStatus(const std::vector<std::string>& arguments, const ChildOptions& options,
                           std::string* describe, unsigned timeoutMs) {
  std::string own;
  // Lets the code below write the description without testing the pointer each time.
  if (describe == nullptr) describe = &own;
  std::vector<std::string> argv{"syncevolution", "--daemon=no"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string error;
  auto child = ChildProcess::Start(argv, options, &error);
  EXPECT_TRUE(child) << error;
  if (!child) return -1;
  const auto status = child->WaitExit(timeoutMs);
  child->WaitOutputEnd(kReadyMs);
  *describe = child->Describe();
  EXPECT_TRUE(status) << *describe;
  // -1 marks a run that gave no exit status, so it cannot be mistaken for one the program
  // returned.
  return status ? *status : -1;
}

void RunSyncEvolution(const std::vector<std::string>& arguments, const ChildOptions& options) {
  std::string describe;
  // ASSERT_EQ leaves only this function; a caller that must stop as well needs
  // ASSERT_NO_FATAL_FAILURE around the call.
  ASSERT_EQ(RunSyncEvolutionStatus(arguments, options, &describe), 0) << describe;
}

std::unique_ptr<ChildProcess> StartSyncEvolution(const std::vector<std::string>& arguments,
                                                 const ChildOptions& options) {
  std::vector<std::string> argv{"syncevolution", "--daemon=no"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string error;
  auto child = ChildProcess::Start(argv, options, &error);
  EXPECT_TRUE(child) << error;
  return child;
}

// Exactly one of cards and calendar is switched on for the two types expected; another type would
// switch both off.
bool SetSyncApplication(DWORD type) {
  return scenarios::ConfigureSyncApplication([type](tarnwell::CBTSYNCAppCfg& app) {
    app.m_syncBusinessCards = type == platform::hosts::OSIF_TYPE_CONTACTS;
    app.m_syncCalendarItems = type == platform::hosts::OSIF_TYPE_CALENDAR;
    app.m_syncNotes = 0;
  });
}

bool SyncMlHttpBridge::Start(const fs::path& messages, std::vector<std::string> options) {
  messages_ = messages;
  std::vector<std::string> argv{"/usr/bin/python3", SYNCML_HTTP_BRIDGE, "--folder", messages.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string error;
  process_ = ChildProcess::Start(argv, {}, &error);
  EXPECT_TRUE(process_) << error;
  if (!process_) return false;
  const auto obex = process_->WaitLine("obex ", kReadyMs);
  const auto http = process_->WaitLine("http ", kReadyMs);
  EXPECT_TRUE(obex && http) << process_->Describe();
  if (!obex || !http) return false;
  // WaitLine gives the line without its prefix, so "obex 40123" arrives as "40123". When either
  // line is missing, the return above leaves process_ set, and Stop or the destructor ends the
  // child.
  obexPort_ = std::stoi(*obex);
  httpPort_ = std::stoi(*http);
  return true;
}

// Can be called again, as the destructor does after an explicit Stop. Event needs a running
// bridge, but Saved still works afterwards because messages_ is kept.
void SyncMlHttpBridge::Stop() {
  if (process_) process_->Stop();
  process_.reset();
}

std::string SyncMlHttpBridge::Event(const std::string& prefix, const ChildProcess* also, unsigned timeoutMs) {
  const auto line = process_->WaitLine(prefix, timeoutMs);
  EXPECT_TRUE(line) << "no " << prefix << "event: " << process_->Describe() << (also ? also->Describe() : std::string());
  // The empty string is harmless to pass on to Saved, which finds no "file=" in it and returns ""
  // too.
  return line.value_or("");
}

std::string SyncMlHttpBridge::Saved(const std::string& event) const {
  const std::size_t at = event.find("file=");
  if (at == std::string::npos) return "";
  // The 5 is the length of "file=". In "x file=3.xml y" it is found at 2 and the next space at 12,
  // so 5 characters are taken: "3.xml". With no space after the name the count is huge and substr
  // stops at the end of the event.
  return ReadHost(messages_ / event.substr(at + 5, event.find(' ', at) - at - 5));
}

}  // namespace syncml_interop
