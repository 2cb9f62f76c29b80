// Shell link files: the format's own example, links written through the link object and read by
// Debian's lnkinfo (liblnk-utils), and malformed files refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/files/path_map.h"
#include "platform/shell/shell_link.h"
#include "platform/shell/shell_link_file.h"
#include "platform/testing/lnkinfo_report.h"
#include "platform/testing/temp_machine.h"

namespace platform::shell {
namespace {

// Little-endian building blocks of a fixture.
struct Bytes {
  std::vector<BYTE> b;
  Bytes& u8(std::initializer_list<int> values) {
    for (int v : values) b.push_back(static_cast<BYTE>(v));
    return *this;
  }
  // Splits v into two bytes, low byte first, so 0x1234 is stored as 34 12. Anything above 16 bits
  // would be cut off by the cast in u8, so callers keep v below 0x10000.
  Bytes& u16(unsigned v) { return u8({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8)}); }
  Bytes& u32(DWORD v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& ansiz(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  // A counted string has its length in UTF-16 units, not bytes, and no terminating zero. The
  // folder "C:\test" has 7 units, so it takes 2 + 14 = 16 bytes, a size the malformed cases below
  // rely on.
  Bytes& counted(const std::u16string& s) {
    u16(static_cast<unsigned>(s.size()));
    for (char16_t c : s) u16(c);
    return *this;
  }
};

// The format's example: a link to "C:\test\a.txt" with its relative path and working folder. The
// header and the item id list's two items are the example's bytes; the LinkInfo holds what the
// example describes (a fixed drive with serial number 307A8A81 and no label, the local base path,
// an empty common path suffix).
std::vector<BYTE> ExampleLink() {
  Bytes f;
  f.u8({0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x46, 0x9B, 0x00, 0x08, 0x00, 0x20, 0x00, 0x00, 0x00, 0xD0, 0xE9, 0xEE, 0xF2,
        0x15, 0x15, 0xC9, 0x01, 0xD0, 0xE9, 0xEE, 0xF2, 0x15, 0x15, 0xC9, 0x01, 0xD0, 0xE9, 0xEE, 0xF2,
        0x15, 0x15, 0xC9, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  const std::vector<int> computer = {0x14, 0x00, 0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A,
                                     0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
  // Each item starts with its own size, those two bytes included. Only the beginning of the drive
  // item is spelled out; the resize fills it with zeros up to the 0x19 bytes it announces.
  std::vector<int> drive = {0x19, 0x00, 0x2F, 0x43, 0x3A, 0x5C};
  drive.resize(0x19, 0);
  // The list's size covers both items and the two-byte zero that ends them, but not this field
  // itself: 20 + 25 + 2 = 47.
  f.u16(static_cast<unsigned>(computer.size() + drive.size() + 2));
  for (int v : computer) f.u8({v});
  for (int v : drive) f.u8({v});
  f.u16(0);
  const std::string base = "C:\\test\\a.txt";
  const DWORD volumeOffset = 0x1C;
  const DWORD volumeSize = 0x11;
  // The offsets count from the start of the LinkInfo. With a 13-character path the volume id is at
  // 0x1C, the path at 0x2D and the suffix at 0x3B, which makes the whole LinkInfo 0x3C bytes long.
  const DWORD baseOffset = volumeOffset + volumeSize;
  const DWORD suffixOffset = baseOffset + static_cast<DWORD>(base.size()) + 1;
  f.u32(suffixOffset + 1).u32(0x1C).u32(1).u32(volumeOffset).u32(baseOffset).u32(0).u32(suffixOffset);
  // Sixteen bytes of fields and the empty label's single zero give the volume id its 0x11 bytes;
  // the label offset 0x10 points at that zero.
  f.u32(volumeSize).u32(3).u32(0x307A8A81).u32(0x10).u8({0});
  f.ansiz(base).ansiz("");
  f.counted(u".\\a.txt").counted(u"C:\\test");
  f.u32(0);
  return f.b;
}

std::filesystem::path WriteTemp(const std::filesystem::path& folder, const char* name, const std::vector<BYTE>& bytes) {
  const std::filesystem::path file = folder / name;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  return file;
}

// Gives each test a temporary machine, the registered link class and a started COM. The machine is
// a member, so it exists before the constructor body runs and is destroyed after the destructor
// body has called CoUninitialize.
class ShellLinks : public ::testing::Test {
 protected:
  ShellLinks() {
    RegisterShellLinkClass();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  ~ShellLinks() override { CoUninitialize(); }

  static std::filesystem::path HostOf(const std::u16string& windowsPath) {
    files::HostPath host;
    files::ResolvePath(windowsPath, files::PathUse::kFile, &host);
    return host.host;
  }

  testing::TempMachine machine_;
};

TEST_F(ShellLinks, TheFormatsExampleReadsAsItsTargetAndLnkinfoAgrees) {
  const std::vector<BYTE> example = ExampleLink();
  ShellLinkData link;
  ASSERT_EQ(ReadShellLinkFile(example, link), S_OK);
  EXPECT_EQ(link.path, u"C:\\test\\a.txt");
  EXPECT_EQ(link.relativePath, u".\\a.txt");
  EXPECT_EQ(link.workingDir, u"C:\\test");
  EXPECT_EQ(link.fileAttributes, 0x20u);
  EXPECT_EQ(link.showCommand, 1);
  // The two items and their terminator are kept, 47 bytes, while the list's size field is left
  // out.
  EXPECT_EQ(link.idList.size(), 0x14u + 0x19u + 2u);

  const std::filesystem::path file = WriteTemp(machine_.root(), "example.lnk", example);
  const std::string report = testing::LnkinfoReport(file);
  EXPECT_EQ(testing::LnkField(report, "Local path"), "C:\\test\\a.txt") << report;
  EXPECT_EQ(testing::LnkField(report, "Working directory"), "C:\\test") << report;
}

TEST_F(ShellLinks, ALinkSavedThroughTheObjectReadsBackAndLnkinfoReadsIt) {
  struct Case {
    const char16_t* path;
    const char16_t* arguments;
    const char16_t* icon;
    int iconIndex;
  };
  // The first two links have arguments that begin with a space, which must survive. The third has
  // non-ASCII letters in its path and no arguments, so it also covers a string that is left out of
  // the file.
  const Case cases[] = {
      {u"C:\\Program Files\\Corvane\\Tarnwell\\Wendlow.exe", u" /deviceAddr=000a3a123456", u"bthprops.cpl", 19},
      {u"C:\\Program Files\\Corvane\\Tarnwell\\Wendlow.exe", u" /deviceAddr=0123456789ab", u"DDORes.dll", 7},
      {u"C:\\Programme\\T\u00e9l\u00e9phone\\Wendlow.exe", u"", u"main.cpl", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    link->SetPath(c.path);
    link->SetArguments(c.arguments);
    link->SetDescription(u"");
    link->SetIconLocation(c.icon, c.iconIndex);
    link->SetWorkingDirectory(u"C:\\Program Files\\Corvane\\Tarnwell\\");
    IPersistFile* persist = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    // The counter gives Link0.lnk, Link1.lnk and so on, so no case overwrites another's file. It
    // becomes a single digit, which holds for up to ten cases.
    const std::u16string name = u"C:\\Users\\Public\\Link" + std::u16string(1, static_cast<char16_t>(u'0' + n++)) + u".lnk";
    ASSERT_EQ(persist->Save(name.c_str(), TRUE), S_OK);
    persist->Release();
    link->Release();

    const std::string report = testing::LnkinfoReport(HostOf(name));
    const std::string path = std::filesystem::path(std::u16string(c.path)).string();
    EXPECT_EQ(testing::LnkField(report, "Local path"), path) << report;
    EXPECT_EQ(testing::LnkField(report, "Command line arguments"),
              std::filesystem::path(std::u16string(c.arguments)).string())
        << report;
    EXPECT_EQ(testing::LnkField(report, "Working directory"), "C:\\Program Files\\Corvane\\Tarnwell\\") << report;
    EXPECT_EQ(testing::LnkField(report, "Icon location"), std::filesystem::path(std::u16string(c.icon)).string())
        << report;
    EXPECT_EQ(testing::LnkField(report, "Icon index"), std::to_string(c.iconIndex)) << report;

    // A second object loads the file, so the values checked below come from what was saved and not
    // from the first object's memory.
    IPersistFile* loader = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                               reinterpret_cast<void**>(&loader)),
              S_OK);
    ASSERT_EQ(loader->Load(name.c_str(), 0), S_OK);
    IShellLinkW* loaded = nullptr;
    ASSERT_EQ(loader->QueryInterface(IID_IShellLinkW, reinterpret_cast<void**>(&loaded)), S_OK);
    WCHAR text[260];
    loaded->GetPath(text, 260, nullptr, SLGP_RAWPATH);
    EXPECT_EQ(std::u16string(text), c.path);
    loaded->GetArguments(text, 260);
    EXPECT_EQ(std::u16string(text), c.arguments);
    int index = -1;
    loaded->GetIconLocation(text, 260, &index);
    EXPECT_EQ(std::u16string(text), c.icon);
    EXPECT_EQ(index, c.iconIndex);
    loaded->Release();
    loader->Release();
  }
}

TEST_F(ShellLinks, MalformedFilesAreRefusedWithoutReadingPastThem) {
  const std::vector<BYTE> good = ExampleLink();
  // Every prefix of a good file is refused: each read is checked against the end. (The copy has
  // exactly the prefix's size, so the sanitizer catches a read beyond it.)
  for (size_t size = 0; size < good.size(); ++size) {
    // The sizes run from an empty file to one byte short of the full one. At the last four the
    // strings are complete and just the terminal block is missing or cut, which still has to be
    // refused.
    const std::vector<BYTE> prefix(good.begin(), good.begin() + static_cast<long>(size));
    ShellLinkData link;
    EXPECT_EQ(ReadShellLinkFile(prefix, link), E_FAIL) << size;
  }
  struct Case {
    const char* name;
    size_t offset;
    std::vector<BYTE> bytes;
  };
  // The LinkInfo starts after the header, the id list's size field, both items and the terminator:
  // 76 + 2 + 20 + 25 + 2 = 125.
  const size_t info = 0x4C + 2 + 0x14 + 0x19 + 2;
  // Offsets into the LinkInfo follow the order ExampleLink writes: header size at 4, local path
  // offset at 16, volume id at 0x1C. The 0xFF values there exceed the 60-byte LinkInfo. Counted
  // from the end, the terminal block takes 4 bytes and the working folder 16, so good.size() - 20
  // is that string's count; 0xFF there asks for 510 bytes.
  const Case cases[] = {
      {"header size", 0, {0x4D}},
      {"class id", 4, {0x02}},
      {"item id list longer than the file", 0x4C, {0xFF, 0x7F}},
      {"LinkInfo size beyond the file", info, {0xFF, 0xFF, 0, 0}},
      {"LinkInfo header size beyond the LinkInfo", info + 4, {0xFF, 0, 0, 0}},
      {"local path offset beyond the LinkInfo", info + 16, {0xFF, 0, 0, 0}},
      {"local path offset inside the header", info + 16, {0x04, 0, 0, 0}},
      {"volume id size beyond the LinkInfo", info + 0x1C, {0xFF, 0, 0, 0}},
      {"string count beyond the file", good.size() - 4 - 16, {0xFF, 0x00}},
      {"extra block beyond the file", good.size() - 4, {0x40, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<long>(c.offset));
    ShellLinkData link;
    EXPECT_EQ(ReadShellLinkFile(bad, link), E_FAIL);
  }

  // Through the object: the load fails and the link keeps what it held.
  const std::filesystem::path folder = HostOf(u"C:\\Users\\Public");
  WriteTemp(folder, "garbage.lnk", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'n', 'k'});
  IShellLinkW* link = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link)),
            S_OK);
  // This path marks the object's earlier state. Both loads below must fail without touching it,
  // and with different codes: E_FAIL for a file with wrong contents, the Win32 error for one that
  // is not there.
  link->SetPath(u"C:\\kept.exe");
  IPersistFile* persist = nullptr;
  ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(persist->Load(u"C:\\Users\\Public\\garbage.lnk", 0), E_FAIL);
  EXPECT_EQ(persist->Load(u"C:\\Users\\Public\\missing.lnk", 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  WCHAR text[64];
  link->GetPath(text, 64, nullptr, 0);
  EXPECT_EQ(std::u16string(text), u"C:\\kept.exe");
  persist->Release();
  link->Release();
}

}  // namespace
}  // namespace platform::shell
