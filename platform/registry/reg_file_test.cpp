// .reg files: parsing, errors with their lines, import as one transaction, export and round trip.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/session.h"
#include "platform/registry/value_text.h"
#include "platform/testing/temp_machine.h"

namespace reg = platform::registry;

namespace {

// Checks that .reg text becomes the expected operations, that an import changes the registry
// wholly or not at all, and that an export can be read back without loss. The parse tests hand
// bytes to ParseRegFile and look at its result, its ops or the line and message of its error. The
// RegFileStore tests seed keys through the registry API, run an import or export, then read the
// stored bytes back through the same API. Expected text is built as UTF-16 bytes with its
// terminator written out, because the comparisons are byte for byte.
std::string Utf16File(std::u16string_view text) { return "\xFF\xFE" + reg::BytesFromText(text); }

std::string Wide(std::u16string_view text) { return reg::BytesFromText(text); }

// One row of the table test. errorHas is a fragment the message must contain, so the wording
// around it may change without breaking the row; it is ignored when errorLine is 0.
struct ParseCase {
  const char* what;
  std::string file;
  int errorLine;  // 0: parses
  const char* errorHas;
};

class ParseCases : public ::testing::TestWithParam<ParseCase> {};

// A row that should parse ends after the success check. A failing row must also leave ops empty,
// so that a caller holding the list has no half-read file to apply.
TEST_P(ParseCases, ErrorsNameTheirLine) {
  const auto& c = GetParam();
  std::vector<reg::RegFileOp> ops;
  reg::RegFileError error;
  bool ok = reg::ParseRegFile(c.file, ops, error);
  if (c.errorLine == 0) {
    EXPECT_TRUE(ok) << error.line << ": " << error.message;
    return;
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(error.line, c.errorLine) << error.message;
  EXPECT_NE(error.message.find(c.errorHas), std::string::npos) << error.message;
}

const std::string kHead = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n";

INSTANTIATE_TEST_SUITE_P(
    RegFile, ParseCases,
    ::testing::Values(
        ParseCase{"header only", "Windows Registry Editor Version 5.00\r\n", 0, ""},
        ParseCase{"blank lines before the header", "\n\nREGEDIT4\n", 0, ""},
        ParseCase{"comments", kHead + "; a comment\r\n\"a\"=dword:1\r\n", 0, ""},
        ParseCase{"spaces around =", kHead + "\"a\" = \"x\"\r\n", 0, ""},
        ParseCase{"no header", "[HKEY_CURRENT_USER\\X]\n", 1, "first line"},
        ParseCase{"wrong header", "\nRegistry Editor\n", 2, "first line"},
        ParseCase{"empty file", "", 1, "first line"},
        ParseCase{"unknown root", kHead + "[HKEY_NOWHERE\\X]\r\n", 4, "root key"},
        ParseCase{"empty key name", kHead + "[HKEY_CURRENT_USER\\A\\\\B]\r\n", 4, "empty names"},
        ParseCase{"unclosed key", kHead + "[HKEY_CURRENT_USER\\A\r\n", 4, "\"]\""},
        ParseCase{"deleting a root", kHead + "[-HKEY_CURRENT_USER]\r\n", 4, "root key cannot"},
        ParseCase{"value before a key", "REGEDIT4\n\"a\"=dword:1\n", 2, "must follow a [key]"},
        ParseCase{"value after a deleted key", "REGEDIT4\n[-HKEY_CURRENT_USER\\X]\n\"a\"=-\n", 3, "must follow"},
        ParseCase{"stray text", kHead + "a=1\r\n", 4, "expected a [key]"},
        ParseCase{"unclosed name", kHead + "\"a=dword:1\r\n", 4, "closing quote"},
        ParseCase{"unclosed string", kHead + "\"a\"=\"text\r\n", 4, "closing quote"},
        ParseCase{"bad escape", kHead + "\"a\"=\"C:\\temp\"\r\n", 4, "bad escape"},
        ParseCase{"text after a string", kHead + "\"a\"=\"x\" y\r\n", 4, "after the closing quote"},
        ParseCase{"missing =", kHead + "\"a\" dword:1\r\n", 4, "\"=\""},
        ParseCase{"dword too long", kHead + "\"a\"=dword:123456789\r\n", 4, "1 to 8"},
        ParseCase{"dword not hex", kHead + "\"a\"=dword:12g4\r\n", 4, "1 to 8"},
        ParseCase{"unknown type", kHead + "\"a\"=qword:1\r\n", 4, "unknown value data"},
        ParseCase{"bad hex type", kHead + "\"a\"=hex(z):00\r\n", 4, "hexadecimal"},
        ParseCase{"bad hex byte", kHead + "\"a\"=hex:00,1g\r\n", 4, "bad hex byte"},
        ParseCase{"empty hex byte", kHead + "\"a\"=hex:00,,01\r\n", 4, "bad hex byte"},
        ParseCase{"bad byte on a continued line", kHead + "\"a\"=hex:00,01,\\\r\n  02,zz\r\n", 5, "bad hex byte"},
        ParseCase{"continued past the end", kHead + "\"a\"=hex:00,\\", 4, "ends inside"},
        ParseCase{"odd UTF-16", std::string("\xFF\xFEW\0i\0n", 7), 1, "odd length"},
        ParseCase{"bad UTF-8 after a mark", "\xEF\xBB\xBFREGEDIT4\n\xC3\n", 1, "UTF-8"}));

// One file with each form of value data, checked by position: ops come out in file order, one for
// each key line and each value line. A value continued over two lines still makes a single op, so
// the 14 lines give 11 ops.
TEST(RegFileParse, ValuesOfEveryForm) {
  std::u16string file =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\Forms]\r\n"
      u"@=\"default \\\"quoted\\\" \\\\ back\"\r\n"
      u"\"dw\"=dword:0000002a\r\n"
      u"\"bin\"=hex:01,02,\\\r\n"
      u"    03,FF\r\n"
      u"\"exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      u"\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      u"\"q\"=hex(b):01,00,00,00,00,00,00,80\r\n"
      u"\"none\"=hex(0):\r\n"
      u"\"gone\"=-\r\n"
      u"\"\u00e9t\u00e9\"=\"\u4e2d\"\r\n"
      u"[-HKCU\\Software\\Old]\r\n";
  std::vector<reg::RegFileOp> ops;
  reg::RegFileError error;
  ASSERT_TRUE(reg::ParseRegFile(Utf16File(file), ops, error)) << error.line << ": " << error.message;
  ASSERT_EQ(ops.size(), 11u);
  EXPECT_EQ(ops[0].kind, reg::RegFileOp::Kind::CreateKey);
  EXPECT_EQ(ops[0].root, reg::Root::LocalMachine);
  EXPECT_EQ(ops[0].path, (std::vector<std::u16string>{u"Software", u"Forms"}));
  EXPECT_EQ(ops[1].valueName, u"");
  // Quoted strings are stored unescaped, as UTF-16 with a terminator that the file does not spell
  // out.
  EXPECT_EQ(ops[1].data, Wide(std::u16string(u"default \"quoted\" \\ back") + u'\0'));
  EXPECT_EQ(ops[2].type, REG_DWORD);
  // The hex digits are a number, so 0000002a is stored with its low byte first. The length is
  // given because the literal contains NULs.
  EXPECT_EQ(ops[2].data, std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(ops[3].type, REG_BINARY);
  EXPECT_EQ(ops[3].data, "\x01\x02\x03\xFF");
  EXPECT_EQ(ops[4].type, REG_EXPAND_SZ);
  // The hex(2) bytes are already UTF-16 in a file with the version 5 header, so they are kept as
  // they stand: 25,00,41,00,25,00,00,00 is "%A%" and its terminator.
  EXPECT_EQ(ops[4].data, Wide(std::u16string(u"%A%\0", 4)));
  EXPECT_EQ(ops[5].type, REG_MULTI_SZ);
  EXPECT_EQ(ops[6].type, REG_QWORD);
  EXPECT_EQ(ops[7].type, REG_NONE);
  EXPECT_TRUE(ops[7].data.empty());
  EXPECT_EQ(ops[8].kind, reg::RegFileOp::Kind::DeleteValue);
  EXPECT_EQ(ops[8].valueName, u"gone");
  EXPECT_EQ(ops[9].valueName, u"\u00e9t\u00e9");
  EXPECT_EQ(ops[9].data, Wide(std::u16string(u"\u4e2d\0", 2)));
  EXPECT_EQ(ops[10].kind, reg::RegFileOp::Kind::DeleteKey);
  EXPECT_EQ(ops[10].root, reg::Root::CurrentUser);
  EXPECT_EQ(ops[10].line, 14);
}

// Under the REGEDIT4 header, both quoted text and hex(2) bytes are widened to UTF-16. The four
// bytes 25,e9,25,00 become four characters, eight bytes in store, with the terminator taken from
// the data itself.
TEST(RegFileParse, Regedit4TextIsInTheAnsiCodePage) {
  // "é" is 0xE9 in Windows-1252, in the text and in the hex(2) bytes alike.
  std::string file =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Four]\r\n\"s\"=\"caf\xE9\"\r\n\"e\"=hex(2):25,e9,25,00\r\n";
  std::vector<reg::RegFileOp> ops;
  reg::RegFileError error;
  ASSERT_TRUE(reg::ParseRegFile(file, ops, error)) << error.message;
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1].data, Wide(std::u16string(u"caf\u00e9\0", 5)));
  EXPECT_EQ(ops[2].data, Wide(std::u16string(u"%\u00e9%\0", 4)));
}

// The built-in image goes through the same parser as a user's file, so a mistake in its text shows
// up here with its line.
TEST(RegFileParse, TheDefaultImageParses) {
  std::vector<reg::RegFileOp> ops;
  reg::RegFileError error;
  EXPECT_TRUE(reg::ParseRegFile(reg::DefaultMachineImage(), ops, error)) << error.line << ": " << error.message;
}

// Fixture for tests that change the registry. GoogleTest builds a new one for each test, so
// machine_ is constructed before the test body runs and destroyed after it; its root() also serves
// as the place for the files the tests write.
class RegFileStore : public ::testing::Test {
 protected:
  // The stored bytes of a value (as the W form reads them).
  static std::string Value(HKEY root, const char* path, const char16_t* name, DWORD* type = nullptr) {
    // Failures come back as marker strings instead of failing the test, so that a missing value
    // can be expected with EXPECT_EQ. Data longer than the 512-byte buffer would also read as "<no
    // value>". The result keeps the terminator of a string value.
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key)) return "<no key>";
    char data[512];
    DWORD size = sizeof data;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status ? "<no value>" : std::string(data, size);
  }

  // Any failure to open counts as absence, not just a missing key.
  static bool KeyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key)) return false;
    RegCloseKey(key);
    return true;
  }

  platform::testing::TempMachine machine_;
};

// Covers deletions whose target exists and deletions whose target does not: NeverWas and "absent"
// were never created, yet the import must succeed.
TEST_F(RegFileStore, ImportCreatesSetsAndDeletes) {
  DWORD one = 1;
  // SHSetValueA creates the missing keys on the way, so Old has a child when the file deletes it;
  // the deletion has to take the whole subtree.
  ASSERT_EQ(SHSetValueA(HKEY_CURRENT_USER, "Software\\Imp\\Old\\Deep", "x", REG_DWORD, &one, 4), ERROR_SUCCESS);
  ASSERT_EQ(SHSetValueA(HKEY_CURRENT_USER, "Software\\Imp", "stale", REG_DWORD, &one, 4), ERROR_SUCCESS);
  std::string file =
      "Windows Registry Editor Version 5.00\n"
      "[-HKEY_CURRENT_USER\\Software\\Imp\\Old]\n"
      "[-HKEY_CURRENT_USER\\Software\\Imp\\NeverWas]\n"
      "[HKEY_CURRENT_USER\\Software\\Imp]\n"
      "\"stale\"=-\n"
      "\"absent\"=-\n"
      "\"new\"=dword:00000005\n"
      "[HKEY_CURRENT_USER\\Software\\Imp\\A\\B]\n"
      "@=\"deep\"\n";
  reg::RegFileError error;
  ASSERT_EQ(reg::ImportRegText(file, &error), ERROR_SUCCESS) << error.message;
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Imp\\Old"));
  EXPECT_EQ(Value(HKEY_CURRENT_USER, "Software\\Imp", u"stale"), "<no value>");
  EXPECT_EQ(Value(HKEY_CURRENT_USER, "Software\\Imp", u"new"), std::string("\x05\0\0\0", 4));
  // Neither A nor B existed before, so one key line must create its parents as well.
  EXPECT_EQ(Value(HKEY_CURRENT_USER, "Software\\Imp\\A\\B", u""), Wide(std::u16string(u"deep\0", 5)));
}

TEST_F(RegFileStore, ABadFileImportsNothing) {
  DWORD one = 1;
  ASSERT_EQ(SHSetValueA(HKEY_CURRENT_USER, "Software\\Keep", "v", REG_DWORD, &one, 4), ERROR_SUCCESS);
  std::string file =
      "REGEDIT4\n"
      "[-HKEY_CURRENT_USER\\Software\\Keep]\n"
      "[HKEY_CURRENT_USER\\Software\\New]\n"
      "\"a\"=dword:1\n"
      "\"b\"=hex:zz\n";
  reg::RegFileError error;
  EXPECT_EQ(reg::ImportRegText(file, &error), ERROR_BAD_FORMAT);
  EXPECT_EQ(error.line, 5);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Keep"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\New"));

  // A file that parses but cannot be applied is rolled back as a whole too.
  std::u16string unstorable = u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\New]\r\n"
                              u"\"ok\"=dword:1\r\n\"\xD800\"=dword:1\r\n";
  EXPECT_EQ(reg::ImportRegText(Utf16File(unstorable), &error), ERROR_BAD_FORMAT);
  EXPECT_EQ(error.line, 4);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\New"));

  // A file that cannot be found gives its own status, not ERROR_BAD_FORMAT.
  EXPECT_EQ(reg::ImportRegFile(machine_.root() / "missing.reg", &error), ERROR_FILE_NOT_FOUND);
}

// Stores values that are awkward to write as text, exports them, deletes the tree, imports the
// file and compares each name, type and byte.
TEST_F(RegFileStore, ExportThenImportRestoresEveryValueExactly) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Round\\Tr\u00eep", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // Inside this test the name hides the fixture's Value function.
  struct Value {
    std::u16string name;
    DWORD type;
    std::string data;
  };
  std::string big;
  // The cast wraps after 255, so the data holds each of the 256 byte values and then 0 to 43
  // again. It is also long enough to need continued lines.
  for (int i = 0; i < 300; ++i) big.push_back(static_cast<char>(i));
  // Several rows hold data that does not fit its type: strings without a terminator, with a NUL
  // inside, empty or of odd length, and a two-byte dword. They must come back unchanged, not
  // repaired. Lengths count UTF-16 units, so the emoji counts as two in its row of 6.
  const std::vector<Value> values = {
      {u"", REG_SZ, Wide(std::u16string(u"default\0", 8))},
      {u"quotes \"and\" \\slashes\\", REG_SZ, Wide(std::u16string(u"a \"b\" \\c\\\0", 11))},
      {u"unicode", REG_SZ, Wide(std::u16string(u"\u4e2d\u6587 \U0001F600\0", 6))},
      {u"no terminator", REG_SZ, Wide(u"bare")},
      {u"inner nul", REG_SZ, Wide(std::u16string(u"a\0b\0", 4))},
      {u"line break", REG_SZ, Wide(std::u16string(u"one\r\ntwo\0", 9))},
      {u"empty", REG_SZ, ""},
      {u"odd", REG_SZ, std::string("abc", 3)},
      {u"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {u"short dword", REG_DWORD, std::string("\x01\x02", 2)},
      {u"qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {u"expand", REG_EXPAND_SZ, Wide(std::u16string(u"%PATH%;x\0", 9))},
      {u"multi", REG_MULTI_SZ, Wide(std::u16string(u"a\0bb\0\0", 6))},
      {u"binary", REG_BINARY, big},
      {u"none", REG_NONE, ""},
      {u"big endian", REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\1", 4)},
      {u"odd type", 0x12345, "\x01"},
  };
  for (const auto& v : values)
    ASSERT_EQ(RegSetValueExW(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                             static_cast<DWORD>(v.data.size())),
              ERROR_SUCCESS);
  RegCloseKey(key);
  // A key without values, below another without values: the export has to mention it although
  // there is no data to write.
  HKEY child = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Round\\b\\c", 0, nullptr, 0, KEY_READ, nullptr, &child,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(child);

  auto file = machine_.root() / "round.reg";
  ASSERT_EQ(reg::ExportRegFile(u"HKEY_CURRENT_USER\\Software\\Round", file), ERROR_SUCCESS);
  std::string first;
  // The same key under its short root name, exported to memory this time. This text is the
  // reference for the second export at the end.
  ASSERT_EQ(reg::ExportRegText(u"HKCU\\Software\\Round", first), ERROR_SUCCESS);
  EXPECT_EQ(first.substr(0, 2), "\xFF\xFE");
  // Lines stay short enough for an editor: long data is continued.
  std::u16string shown = reg::TextFromBytes(first.substr(2));
  // Measures each line in UTF-16 units without its line break. The two-byte mark was cut off above
  // because it is not part of the text.
  std::size_t longest = 0, start = 0;
  for (std::size_t end; (end = shown.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
    longest = std::max(longest, end - start);
  EXPECT_LE(longest, 80u);

  // Without this deletion the checks below would pass on the old values even if the import did
  // nothing.
  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Round"), ERROR_SUCCESS);
  reg::RegFileError error;
  ASSERT_EQ(reg::ImportRegFile(file, &error), ERROR_SUCCESS) << error.line << ": " << error.message;

  // The key is opened in another case than it was created in, so the lookup must fold î and Î as
  // well as the ASCII letters.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Round\\TR\u00ceP", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The index is also the position in the table, so this checks that values are enumerated after
  // the import in the order in which they were first set.
  for (DWORD i = 0; i < values.size(); ++i) {
    WCHAR name[64];
    // Both sizes are set again in each pass because the call overwrites them with the lengths it
    // found.
    DWORD nameSize = 64, type = 0;
    char data[512];
    DWORD size = sizeof data;
    ASSERT_EQ(RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, nameSize), values[i].name);
    EXPECT_EQ(type, values[i].type) << i;
    EXPECT_EQ(std::string(data, size), values[i].data) << i;
  }
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Round\\b\\c"));
  // The second export is the same text.
  std::string second;
  ASSERT_EQ(reg::ExportRegText(u"HKCU\\Software\\Round", second), ERROR_SUCCESS);
  // Equality of the whole text also fixes the order of keys and values and the spelling of the key
  // names.
  EXPECT_EQ(second, first);
}

// Three failures a caller can tell apart: a well-formed path to a missing key, an unknown root
// name, and a target directory that does not exist.
TEST_F(RegFileStore, ExportErrors) {
  std::string text;
  EXPECT_EQ(reg::ExportRegText(u"HKEY_CURRENT_USER\\Software\\Nothing", text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::ExportRegText(u"HKEY_ELSEWHERE\\X", text), ERROR_BAD_PATHNAME);
  EXPECT_EQ(reg::ExportRegFile(u"HKCU\\Software", machine_.root() / "no" / "such" / "dir.reg"), ERROR_PATH_NOT_FOUND);
}

}  // namespace
