#include "platform/kernel/libraries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/kernel/debug_output.h"

namespace {

int Answer() { return 42; }
int Twice(int x) { return 2 * x; }

TEST(Libraries, NamesLoadsExportsAndPresence) {
  using namespace platform::kernel;
  RegisterLibrary("BtWdSdk.dll", {Export("Answer", &Answer), Export("Twice", &Twice)});

  HMODULE a = LoadLibraryA("btwdsdk");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(LoadLibraryA("C:\\Windows\\System32\\BTWDSDK.DLL"), a);
  EXPECT_EQ(LoadLibraryW(u"BtWdSdk.Dll"), a);
  EXPECT_EQ(LibraryLoadCount("btwdsdk.dll"), 3);
  EXPECT_EQ(GetModuleHandleA("BTWDSDK"), a);

  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(a, "Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto twice = reinterpret_cast<int (*)(int)>(GetProcAddress(a, "Twice"));
  EXPECT_EQ(twice(21), 42);

  struct Miss {
    const char* name;
    DWORD error;
  } misses[] = {{"answer", ERROR_PROC_NOT_FOUND}, {"Missing", ERROR_PROC_NOT_FOUND}};
  for (auto& m : misses) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(a, m.name), nullptr) << m.name;
    EXPECT_EQ(GetLastError(), m.error);
  }
  SetExportPresent("btwdsdk", "Twice", false);
  EXPECT_EQ(GetProcAddress(a, "Twice"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  SetExportPresent("btwdsdk", "Twice", true);
  EXPECT_NE(GetProcAddress(a, "Twice"), nullptr);

  // An absent library cannot be loaded; a module already loaded stays usable.
  SetLibraryPresent("BtWdSdk", false);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("btwdsdk.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_NE(GetProcAddress(a, "Answer"), nullptr);
  SetLibraryPresent("BtWdSdk", true);

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(LibraryLoadCount("btwdsdk"), 0);
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleHandleA("btwdsdk"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(a, "Answer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Libraries, UnknownNamesAndOtherExtensions) {
  using namespace platform::kernel;
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  RegisterLibrary("modem.drv", {});
  EXPECT_EQ(LoadLibraryA("modem"), nullptr);  // ".dll" is implied only without an extension
  HMODULE drv = LoadLibraryA("MODEM.DRV");
  EXPECT_NE(drv, nullptr);
  EXPECT_TRUE(FreeLibrary(drv));
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

TEST(DebugOutput, GoesToTheSinkAsUtf8) {
  using namespace platform::kernel;
  SetDebugOutputEcho(false);
  ClearDebugOutput();
  OutputDebugStringA("caf\xE9 A\n");  // ANSI (Windows-1252)
  OutputDebugStringW(u"\u00FCber W\n");
  OutputDebugStringA(nullptr);
  auto texts = DebugOutput();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "caf\xC3\xA9 A\n");
  EXPECT_EQ(texts[1], "\xC3\xBC" "ber W\n");
  ClearDebugOutput();
  EXPECT_TRUE(DebugOutput().empty());
  SetDebugOutputEcho(true);
}

// A library's unload handler asks whether the process is ending: not while it runs, yes from the
// start of exit on (before handlers that were registered earlier, as the loader's own are).
void ExitsWithWhetherTheEndIsKnown() { _exit(platform::kernel::ProcessEnding() ? 0 : 1); }

TEST(Libraries, TheProcessEndIsKnownFromTheStartOfExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(&ExitsWithWhetherTheEndIsKnown);
        platform::kernel::WatchProcessEnd();
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  platform::kernel::WatchProcessEnd();
  EXPECT_FALSE(platform::kernel::ProcessEnding());
}

}  // namespace
