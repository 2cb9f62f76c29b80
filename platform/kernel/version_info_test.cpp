// Version resources: a registered library with a version gives its VS_FIXEDFILEINFO at the root
// block; one without a version, an absent one or an unknown name gives 0 and ERROR_FILE_NOT_FOUND.
#include "platform/kernel/version_info.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/errors.h"
#include "platform/kernel/libraries.h"

namespace {

TEST(VersionInfo, RootBlockOfARegisteredLibraryCarryingAVersion) {
  using namespace platform::kernel;
  RegisterLibrary("Versioned.dll", {});
  // The same library is named three ways: with its extension, bare in lower case here, and as a
  // full upper-case path below. The version's high half 0x00050002 must come back as
  // dwFileVersionMS and its low half 0x00030004 as dwFileVersionLS.
  SetLibraryVersion("versioned", 0x0005000200030004ull);
  // Starts at 7 so that the check for 0 proves the call wrote to it.
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeW(u"C:\\Windows\\System32\\VERSIONED.DLL", &handle);
  ASSERT_GT(size, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(handle, 0u);
  std::vector<std::uint8_t> block(size);
  // One byte short must be refused.
  EXPECT_FALSE(GetFileVersionInfoW(u"Versioned.dll", 0, size - 1, block.data()));
  ASSERT_TRUE(GetFileVersionInfoW(u"Versioned.dll", 0, size, block.data()));
  void* value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00050002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);

  // The rows run in order on the library registered above. The second sets a version again, so
  // only its absence can explain the failure.
  struct Case {
    const char* what;
    void (*arrange)();
    const char16_t* name;
  } cases[] = {
      {"no version", [] { ClearLibraryVersion("Versioned.dll"); }, u"Versioned.dll"},
      {"absent", [] { SetLibraryVersion("Versioned.dll", 1); SetLibraryPresent("Versioned.dll", false); }, u"Versioned.dll"},
      {"unknown", [] {}, u"NoSuchLibrary.dll"},
  };
  for (auto& c : cases) {
    c.arrange();
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(c.name, &handle), 0u) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.what;
    // The size and buffer from the successful call are reused, so a short buffer cannot be the
    // cause.
    EXPECT_FALSE(GetFileVersionInfoW(c.name, 0, size, block.data())) << c.what;
  }
  // Undoes the second row's change, so the library does not stay absent after the test.
  SetLibraryPresent("Versioned.dll", true);
}

}  // namespace
