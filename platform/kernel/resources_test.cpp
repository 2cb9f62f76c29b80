// Module resources: string tables by id and language, data resources by numbered and named types.
#include "platform/kernel/resources.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/libraries.h"

namespace {

using platform::kernel::RegisterResource;
using platform::kernel::RegisterStrings;

constexpr WORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT);

// Registers the library before loading it, so that module_ is a handle resources can be attached
// to. TearDown puts the process-wide UI language back but does not remove registered resources.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::kernel::RegisterLibrary("ResTest.dll", {});
    module_ = LoadLibraryA("ResTest.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    FreeLibrary(module_);
    platform::kernel::SetUserDefaultUILanguageForTesting(kEnglish);
  }
  HMODULE module_ = nullptr;
};

TEST_F(Resources, StringsLoadByIdInTheUsersLanguage) {
  // 2357 goes to block 148 slot 5, 2029 to block 127 slot 13, and 0 to block 1 slot 0.
  ASSERT_TRUE(RegisterStrings("restest", kEnglish, {{2357, u"Duridodod"}, {2029, u"Device %s"}, {0, u"zero"}}));
  ASSERT_TRUE(RegisterStrings("restest", kGerman, {{2357, u"Duridodod-Ger\u00e4te"}}));
  char text[64];
  // No neutral version exists, so the UI language decides: English 0x0409 wins although German
  // 0x0407 is the lower id.
  EXPECT_EQ(LoadStringA(module_, 2357, text, sizeof text), 9);
  EXPECT_STREQ(text, "Duridodod");
  EXPECT_EQ(LoadStringA(module_, 0, text, sizeof text), 4);
  EXPECT_STREQ(text, "zero");
  // Cut to the buffer, terminator included.
  EXPECT_EQ(LoadStringA(module_, 2029, text, 4), 3);
  EXPECT_STREQ(text, "Dev");
  // Missing: a missing block, and a missing string of a block that exists.
  EXPECT_EQ(LoadStringA(module_, 9239, text, sizeof text), 0);
  // 2358 is slot 6 of block 148, stored with length 0. The buffer is still terminated, which the
  // next check relies on.
  EXPECT_EQ(LoadStringA(module_, 2358, text, sizeof text), 0);
  EXPECT_STREQ(text, "");

  platform::kernel::SetUserDefaultUILanguageForTesting(kGerman);
  WCHAR wide[64];
  // Lengths count UTF-16 units, and the umlaut is one: 9 + 1 + 6 = 16.
  EXPECT_EQ(LoadStringW(module_, 2357, wide, 64), 16);
  EXPECT_EQ(std::u16string(wide), u"Duridodod-Ger\u00e4te");
  // Not in German: English serves.
  EXPECT_EQ(LoadStringW(module_, 2029, wide, 64), 9);
  // With size 0 the buffer argument is the place to store a pointer, hence the address of direct.
  // The text it then points to has no terminator, so the check passes the length.
  const WCHAR* direct = nullptr;
  EXPECT_EQ(LoadStringW(module_, 2029, reinterpret_cast<LPWSTR>(&direct), 0), 9);
  EXPECT_EQ(std::u16string(direct, 9), u"Device %s");
}

TEST_F(Resources, AStringBlockHasWindowsLayoutPerLanguage) {
  ASSERT_TRUE(RegisterStrings("restest", kGerman, {{2357, u"Ab"}}));
  HRSRC found = FindResourceExA(module_, RT_STRING, MAKEINTRESOURCEA(2357 / 16 + 1), kGerman);
  ASSERT_NE(found, nullptr);
  // Sixteen 2-byte lengths and two UTF-16 units make 36 bytes, as slot 5 is the only one filled in
  // this German block.
  ASSERT_EQ(SizeofResource(module_, found), 16u * 2 + 4);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
  const unsigned index = 2357 % 16;
  for (unsigned i = 0; i < index; ++i) EXPECT_EQ(bytes[2 * i] | bytes[2 * i + 1], 0);
  // The five empty slots before it take 2 bytes each, so the length is at byte 10, 'A' at 12 and
  // 'b' at 14.
  EXPECT_EQ(bytes[2 * index], 2);
  EXPECT_EQ(bytes[2 * index + 2], 'A');
  EXPECT_EQ(bytes[2 * index + 4], 'b');
  // Another language of the same block: found only when it exists.
  EXPECT_EQ(FindResourceExA(module_, RT_STRING, MAKEINTRESOURCEA(2357 / 16 + 1), MAKELANGID(LANG_FRENCH, 1)),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
}

TEST_F(Resources, DataByNamedTypeAndNumber) {
  std::string script = "HKCR { NoRemove AppID { '%APPID%' = s 'Tarnwell' } }";
  ASSERT_TRUE(RegisterResource("ResTest.DLL", "REGISTRY", 102, LANG_NEUTRAL,
                               std::vector<std::uint8_t>(script.begin(), script.end())));
  ASSERT_TRUE(RegisterResource("restest", "TYPELIB", 1, kEnglish, {1, 2, 3}));
  HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(102), "registry");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(module_, found))),
                        SizeofResource(module_, found)),
            script);
  // The text "#102" gets the same key as the number 102.
  EXPECT_NE(FindResourceW(module_, u"#102", u"REGISTRY"), nullptr);
  // Stored in English only and still found, as a lookup without a language tries the UI language.
  EXPECT_NE(FindResourceA(module_, MAKEINTRESOURCEA(1), "TYPELIB"), nullptr);

  struct Miss {
    LPCSTR name;
    LPCSTR type;
    DWORD error;
  } misses[] = {
      {MAKEINTRESOURCEA(103), "REGISTRY", ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEA(102), "TYPELIBX", ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  // The library has both types by now, so 103 fails at the name level and TYPELIBX at the type
  // level.
  for (const auto& miss : misses) {
    EXPECT_EQ(FindResourceA(module_, miss.name, miss.type), nullptr);
    EXPECT_EQ(GetLastError(), miss.error);
  }
  // The program's own module is separate, and an unregistered library takes nothing.
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(102), "REGISTRY"), nullptr);
  EXPECT_FALSE(RegisterResource("NoSuchLib", "REGISTRY", 1, 0, {}));
  // A null module stands for the one registered as "", so the lookup that failed above now
  // succeeds.
  ASSERT_TRUE(RegisterResource("", "REGISTRY", 102, 0, {'x'}));
  EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(102), "REGISTRY"), nullptr);
}

}  // namespace
