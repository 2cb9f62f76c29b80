// The registry calls' semantics on a fresh machine: names, order, sizes, deletes, the merged
// classes view, the A and W forms, handles and rights.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/base/version.h"
#include "platform/registry/computer_name.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_testing.h"
#include "platform/testing/temp_machine.h"

namespace {

// Runs the registry calls against temporary machines and checks result codes, sizes, order and
// stored bytes. The fixture gives a test its own TempMachine and a list of handles: Create and
// Open add what they get to the list, the destructor closes it, and the static helpers set, read
// and enumerate through the A forms. Tests outside the fixture build a TempMachine themselves, as
// two of them depend on when a machine starts or ends. Handles taken by calling RegCreateKeyExA or
// RegOpenKeyExA directly are not on the list, so those tests close them on their own.
class Registry : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the handles are closed while machine_ still
  // exists. Results are ignored because some tests have already closed a listed handle, and a
  // second close returns ERROR_INVALID_HANDLE.
  ~Registry() override {
    for (HKEY key : opened_) RegCloseKey(key);
  }

  // Opens the key when it exists and makes it otherwise, so tests also call it to get a further
  // handle to a key they made earlier. The check is an EXPECT because ASSERT needs a function
  // returning void; after a failure the test therefore goes on with the handle the call left, null
  // if it wrote none.
  HKEY Create(HKEY parent, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS) << path;
    opened_.push_back(key);
    return key;
  }

  // Hands the status back instead of checking it, since many callers expect an error. The handle
  // is listed only on success; on failure *key is whatever the call left there.
  LSTATUS Open(HKEY parent, const char* path, REGSAM access, HKEY* key) {
    LSTATUS status = RegOpenKeyExA(parent, path, 0, access, key);
    if (status == ERROR_SUCCESS) opened_.push_back(*key);
    return status;
  }

  // An ASSERT in a helper leaves only the helper, so the test itself goes on after a failed write.
  // The four bytes go in as they lie in memory, little-endian: 1 reads back through GetA as 01 00
  // 00 00.
  static void SetDword(HKEY key, const char* name, DWORD value) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  }

  // The size counts the terminator that c_str() supplies, so "hello" is written as 6 bytes.
  // Without the + 1 the text would be stored unterminated, a case tested separately with "Bare".
  static void SetString(HKEY key, const char* name, const std::string& value) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
  }

  // The value's data through the A form; empty with the error when it cannot be read.
  static std::string GetA(HKEY key, const char* name, DWORD* type = nullptr, LSTATUS* status = nullptr) {
    // A value above 4096 bytes fails with ERROR_MORE_DATA and gives an empty string, just as a
    // missing value does; the optional status tells these from a value that really is empty.
    char buffer[4096];
    DWORD size = sizeof buffer;
    LSTATUS rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(buffer), &size);
    if (status) *status = rc;
    // Built from the returned size, not up to the first zero, so zero bytes in a DWORD and the
    // terminator of a text stay in the result. Expected strings must therefore carry an explicit
    // length, as in std::string("user\0", 5).
    return rc == ERROR_SUCCESS ? std::string(buffer, size) : std::string();
  }

  // Asks for index 0, 1, 2 and so on until ERROR_NO_MORE_ITEMS, and keeps the names in the order
  // the registry returns them. Nothing is sorted here, so callers can compare the result to test
  // the order itself.
  static std::vector<std::string> SubkeysA(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      // Set again on each turn: the call replaces the buffer size with the length of the name, and
      // carrying that over would make the next longer name fail with ERROR_MORE_DATA.
      DWORD size = sizeof name;
      LSTATUS status = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(status, ERROR_SUCCESS);
      // EXPECT does not leave the function, so without this break an error that repeats at each
      // index would keep the loop running.
      if (status) break;
      names.emplace_back(name, size);
    }
    return names;
  }

  // Walks the values as SubkeysA walks the subkeys. The default value has the empty name, so ""
  // can be a genuine entry of the result. A name of 256 or more characters would not fit and would
  // be reported as a test failure.
  static std::vector<std::string> ValuesA(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD size = sizeof name;
      LSTATUS status = RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(status, ERROR_SUCCESS);
      if (status) break;
      names.emplace_back(name, size);
    }
    return names;
  }

  // Declared before opened_ and built first, so the machine is in place before the test body makes
  // its first registry call.
  platform::testing::TempMachine machine_;
  std::vector<HKEY> opened_;
};

TEST_F(Registry, NewMachineHoldsTheDefaultImage) {
  HKEY debug = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", KEY_READ, &debug), ERROR_SUCCESS);
  DWORD type = 0;
  // The length 4 is needed because a plain literal would end at the first zero byte and compare as
  // one byte.
  EXPECT_EQ(GetA(debug, "TarnwellTrace", &type), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(GetA(debug, "trace_level"), std::string("\x04\0\0\0", 4));

  HKEY version = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ, &version),
            ERROR_SUCCESS);
  EXPECT_EQ(GetA(version, "CurrentVersion", &type), std::string("6.1\0", 4));
  EXPECT_EQ(type, REG_SZ);
}

// The version is set before the TempMachine is built, because the new machine's registry is filled
// from the version in force at that moment. From "5.1.2600,2,3.0" the test reads back "5.1",
// "2600" and "Service Pack 3".
TEST(RegistryMachines, ANewMachineRecordsTheVersionItReports) {
  const auto saved = platform::version::Machine();
  auto xp = *platform::version::Parse("5.1.2600,2,3.0");
  platform::version::SetMachine(xp);
  platform::testing::TempMachine machine;
  char text[64];
  DWORD size = sizeof text;
  const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  EXPECT_EQ(SHGetValueA(HKEY_LOCAL_MACHINE, key, "CurrentVersion", nullptr, text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "5.1");
  // The previous call left the size of its own value here, 4 for "5.1" with its terminator; "2600"
  // needs 5 bytes and would fail with ERROR_MORE_DATA.
  size = sizeof text;
  EXPECT_EQ(SHGetValueA(HKEY_LOCAL_MACHINE, key, "CurrentBuildNumber", nullptr, text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "2600");
  size = sizeof text;
  EXPECT_EQ(SHGetValueA(HKEY_LOCAL_MACHINE, key, "CSDVersion", nullptr, text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "Service Pack 3");
  // The version is shared by the whole process, so it is put back for later tests. The checks
  // above are EXPECTs, which do not return early, so a mismatch still reaches this line.
  platform::version::SetMachine(saved);
}

TEST_F(Registry, CreateReportsNewOrExisting) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Asks for several levels in one call. The disposition speaks of the last one, B; the levels
  // above it are made on the way without being reported.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\T\\A\\B", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The same path in lower case must find the existing key, not make a second one beside it.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\t\\a\\b", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  // The parent made on the way is there, and an empty path opens the key itself.
  HKEY parent = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\T\\A", KEY_READ, &parent), ERROR_SUCCESS);
  // The parent handle has KEY_READ, which lacks KEY_CREATE_SUB_KEY. That is enough here, because
  // an empty path makes nothing.
  ASSERT_EQ(RegCreateKeyExA(parent, "", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
}

TEST_F(Registry, PathsAndNames) {
  struct Case {
    const char* path;
    LSTATUS open;
  };
  Create(HKEY_CURRENT_USER, "Software\\Paths\\Inner");
  // Malformed paths are told apart from missing keys: a leading or doubled backslash gives
  // ERROR_BAD_PATHNAME, a well-formed path to nothing gives ERROR_FILE_NOT_FOUND. The empty path
  // opens the user's key itself.
  const Case cases[] = {
      {"Software\\Paths\\Inner", ERROR_SUCCESS},
      {"SOFTWARE\\PATHS\\INNER", ERROR_SUCCESS},
      {"Software\\Paths\\Inner\\", ERROR_SUCCESS},  // one trailing backslash is allowed
      {"Software\\Paths\\Missing", ERROR_FILE_NOT_FOUND},
      {"\\Software\\Paths", ERROR_BAD_PATHNAME},
      {"Software\\\\Paths", ERROR_BAD_PATHNAME},
      {"", ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, c.path, KEY_READ, &key), c.open) << c.path;
    // The handle starts as null, so this holds whether a failing open clears the result or leaves
    // it alone; what it rules out is a stray handle.
    if (c.open != ERROR_SUCCESS) {
      EXPECT_EQ(key, nullptr) << c.path;
    }
  }
  // One character past Windows' limit of 255 for a key name. The name is refused as a bad
  // parameter, not cut short.
  std::string tooLong(256, 'k');
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  // With nowhere to put the handle, the call fails on the parameter and not with the
  // ERROR_FILE_NOT_FOUND that a missing "x" would give.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // A name that is not valid UTF-16 (a lone surrogate) cannot be stored.
  const WCHAR loneSurrogate[] = {u'a', 0xD800, 0};
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, loneSurrogate, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  DWORD one = 1;
  // Value names follow the same rule as key names. The write goes straight to the predefined key,
  // which needs no open first.
  EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, loneSurrogate, 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Case\\MixedKey");
  Create(HKEY_CURRENT_USER, "software\\CASE\\mixedkey\\Sub");  // the existing key, not a second one
  SetDword(key, "ValueName", 1);
  SetDword(key, "VALUENAME", 2);  // the same value, rewritten
  // One entry proves that the second write found the first value; it keeps the spelling
  // "ValueName" although "VALUENAME" was used to change its data to 2.
  EXPECT_EQ(ValuesA(key), std::vector<std::string>{"ValueName"});
  EXPECT_EQ(GetA(key, "valuename"), std::string("\x02\0\0\0", 4));

  HKEY parent = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Case", KEY_READ, &parent), ERROR_SUCCESS);
  EXPECT_EQ(SubkeysA(parent), std::vector<std::string>{"MixedKey"});
  // Letters beyond ASCII fold too.
  HKEY accented = Create(HKEY_CURRENT_USER, "Software\\Case\\\xE9t\xE9");  // "été" in Windows-1252
  SetDword(accented, "\xC9L\xC9VE", 3);                                   // "ÉLÉVE"
  // Written as "ÉLÉVE" and looked up in lower case. In these literals the letter after \xE9 or
  // \xC9 must not be a hex digit, or it would be read as part of the escape.
  EXPECT_EQ(GetA(accented, "\xE9l\xE9ve"), std::string("\x03\0\0\0", 4));
  HKEY same = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Case\\\xC9T\xC9", KEY_READ, &same), ERROR_SUCCESS);
}

TEST_F(Registry, SubkeysEnumerateByTheirUpperCaseForm) {
  HKEY parent = Create(HKEY_CURRENT_USER, "Software\\Order");
  // Made in shuffled order, so a list in creation order would fail the check below.
  for (const char* name : {"b", "_x", "C", "a1", "A", "Zeta", "[x"}) Create(parent, name);
  // Upper-cased: "A" < "A1" < "B" < "C" < "ZETA" < "[X" < "_X" ('[' is 0x5B, '_' 0x5F).
  EXPECT_EQ(SubkeysA(parent), (std::vector<std::string>{"A", "a1", "b", "C", "Zeta", "[x", "_x"}));
  char name[2];
  DWORD size = sizeof name;
  // Seven names use indexes 0 to 6, so 7 is the first one past the end.
  EXPECT_EQ(RegEnumKeyExA(parent, 7, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // A buffer without room for the terminator is too small.
  size = 4;
  char small[4];
  // Index 4 is "Zeta", whose 4 letters need 5 characters with the terminator.
  EXPECT_EQ(RegEnumKeyExA(parent, 4, small, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
}

TEST_F(Registry, ValuesEnumerateInCreationOrder) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Values");
  // The empty name is the key's default value. It takes its place by creation time like the others
  // and is not moved to the front.
  for (const char* name : {"zebra", "Apple", "mango", ""}) SetDword(key, name, 1);
  EXPECT_EQ(ValuesA(key), (std::vector<std::string>{"zebra", "Apple", "mango", ""}));
  SetDword(key, "zebra", 2);  // rewriting keeps the place
  EXPECT_EQ(ValuesA(key), (std::vector<std::string>{"zebra", "Apple", "mango", ""}));
  ASSERT_EQ(RegDeleteValueA(key, "ZEBRA"), ERROR_SUCCESS);
  SetDword(key, "Zebra", 3);  // deleted and written again: now the newest
  EXPECT_EQ(ValuesA(key), (std::vector<std::string>{"Apple", "mango", "", "Zebra"}));
  EXPECT_EQ(RegDeleteValueA(key, "absent"), ERROR_FILE_NOT_FOUND);

  char name[3];
  DWORD nameSize = sizeof name;
  // Index 0 is now "Apple", which needs 6 characters with its terminator against the 3 offered.
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  nameSize = sizeof name;
  // Four values are left, at indexes 0 to 3. Running out of items is reported even though the
  // buffer is as small as in the call before.
  EXPECT_EQ(RegEnumValueA(key, 4, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, QuerySizes) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Sizes");
  SetString(key, "Text", "hello");  // 6 bytes with its terminator
  struct Case {
    const char* what;
    bool withBuffer;
    DWORD bufferSize;
    LSTATUS status;
    DWORD sizeAfter;
  };
  // A null buffer asks for the size and succeeds, while a real buffer of size 0 is merely too
  // small and gets ERROR_MORE_DATA. In both cases the size needed, 6, comes back.
  const Case cases[] = {
      {"size only", false, 0, ERROR_SUCCESS, 6},
      {"exact fit", true, 6, ERROR_SUCCESS, 6},
      {"larger buffer", true, 100, ERROR_SUCCESS, 6},
      {"one byte short", true, 5, ERROR_MORE_DATA, 6},
      {"empty buffer", true, 0, ERROR_MORE_DATA, 6},
  };
  for (const auto& c : cases) {
    char buffer[100];
    // The filler makes the string comparison below depend on the call: "hello" only matches if the
    // terminator was written too, as the next byte would otherwise be an 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    DWORD size = c.bufferSize, type = 0;
    LSTATUS status = RegQueryValueExA(key, "Text", nullptr, &type, c.withBuffer ? reinterpret_cast<BYTE*>(buffer) : nullptr, &size);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(size, c.sizeAfter) << c.what;
    // The type is filled in on ERROR_MORE_DATA as well, so a caller can learn type and size from
    // one failed call.
    EXPECT_EQ(type, REG_SZ) << c.what;
    if (status == ERROR_SUCCESS && c.withBuffer) {
      EXPECT_STREQ(buffer, "hello") << c.what;
    }
  }
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  BYTE data[4];
  // A buffer without a size pointer is refused, since the call could not know how much it may
  // write.
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
  // Null data is an error when the size says there are 4 bytes to read, and it has its own code,
  // ERROR_NOACCESS.
  EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

// The size is judged in A-form bytes with the terminator: 1039 + 1 = 1040 fits, 1040 + 1 = 1041
// does not. The first text takes 2080 bytes as UTF-16, so checking the buffer against the stored
// size would wrongly refuse it.
TEST_F(Registry, ATextFillingItsBufferExactly) {
  // A 1039-character text fits a 1040-byte buffer; one more character does not.
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Long");
  SetString(key, "Fits", std::string(1039, 'd'));
  SetString(key, "TooLong", std::string(1040, 'd'));
  std::vector<BYTE> buffer(1040);
  DWORD size = 1040;
  EXPECT_EQ(RegQueryValueExA(key, "Fits", nullptr, nullptr, buffer.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 1040u);
  size = 1040;
  EXPECT_EQ(RegQueryValueExA(key, "TooLong", nullptr, nullptr, buffer.data(), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 1041u);
}

TEST_F(Registry, DeletingKeys) {
  HKEY base = Create(HKEY_CURRENT_USER, "Software\\Del");
  Create(base, "Parent\\Child\\Grandchild");
  // Parent exists already from the path above, so Create only opens it here. The handles from
  // these calls stay open during the deletes below: an open handle does not keep a key from being
  // deleted.
  SetDword(Create(base, "Parent"), "v", 1);
  EXPECT_EQ(RegDeleteKeyA(base, "Parent"), ERROR_ACCESS_DENIED);  // it has subkeys
  EXPECT_EQ(RegDeleteKeyA(base, "Parent\\Child"), ERROR_ACCESS_DENIED);
  // Deleting works from the bottom up: with the grandchild gone, Child has no subkeys and can go,
  // and then Parent.
  EXPECT_EQ(RegDeleteKeyA(base, "Parent\\Child\\Grandchild"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(base, "Parent\\Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyExA(base, "parent\\child", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(base, "Parent"), ERROR_SUCCESS);  // its values go with it
  EXPECT_EQ(SubkeysA(base), std::vector<std::string>{});

  Create(base, "Tree\\A\\B");
  Create(base, "Tree\\C");
  SetDword(Create(base, "Tree"), "v", 1);
  // Unlike RegDeleteKey, this takes Tree with its subkeys and its value in one call.
  EXPECT_EQ(RegDeleteTreeA(base, "Tree"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(Open(base, "Tree", KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeA(base, "Tree"), ERROR_FILE_NOT_FOUND);

  // A null subkey empties the key and keeps it.
  HKEY kept = Create(base, "Kept");
  Create(kept, "Sub");
  SetDword(kept, "v", 1);
  EXPECT_EQ(RegDeleteTreeA(kept, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(SubkeysA(kept), std::vector<std::string>{});
  EXPECT_EQ(ValuesA(kept), std::vector<std::string>{});

  // Roots and the user's own key stay.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  // An empty subkey names the handle's own key and is refused on a root; it is not the same as the
  // null used on Kept, which empties a key and keeps it.
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
  // Null has no special meaning for RegDeleteKey, so it is a bad parameter here.
  EXPECT_EQ(RegDeleteKeyA(base, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, HandleOfADeletedKey) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Doomed\\Inner");
  SetDword(key, "v", 1);
  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Doomed"), ERROR_SUCCESS);
  DWORD size = 4;
  BYTE data[4];
  // The handle itself is still valid, so the error is ERROR_KEY_DELETED and not
  // ERROR_INVALID_HANDLE. Reading, writing, creating below it and enumerating must agree on this.
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, data, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, data, 4), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExA(key, "x", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_KEY_DELETED);
  char name[16];
  DWORD nameSize = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // A key made again under the same name is another key.
  Create(HKEY_CURRENT_USER, "Software\\Doomed\\Inner");
  // A handle follows the key it was opened on and not the path, so the new key at the same path
  // does not bring it back to life.
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, data, &size), ERROR_KEY_DELETED);
}

TEST_F(Registry, HandlesAndRights) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Rights", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  SetDword(key, "v", 1);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The first close ended the handle, so the second one and any later use are refused.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(nullptr, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);  // predefined keys stay usable

  HKEY readOnly = nullptr, writeOnly = nullptr, generic = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Rights", KEY_READ | KEY_WOW64_64KEY, &readOnly), ERROR_SUCCESS);
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Rights", KEY_SET_VALUE, &writeOnly), ERROR_SUCCESS);
  // GENERIC_READ shares no bit with KEY_QUERY_VALUE (0x1), so the query through this handle below
  // works only because the open turns the generic right into the key's specific ones.
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Rights", 0x80000000u /* GENERIC_READ */, &generic), ERROR_SUCCESS);
  DWORD one = 1;
  // Rights belong to the handle, not the key. KEY_READ is 0x20000 + 0x10 + 0x8 + 0x1, without
  // KEY_SET_VALUE (0x2) and KEY_CREATE_SUB_KEY (0x4), so setting, deleting a value and creating a
  // subkey are denied here, while the write-only handle to the same key may set but not query.
  EXPECT_EQ(RegSetValueExA(readOnly, "w", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(readOnly, "v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExA(writeOnly, "v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExA(generic, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExA(readOnly, "New", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExA(writeOnly, "w", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
}

TEST_F(Registry, CurrentUserIsTheUsersKeyUnderUsers) {
  SetDword(Create(HKEY_CURRENT_USER, "Software\\Mine"), "v", 7);
  HKEY users = nullptr;
  ASSERT_EQ(Open(HKEY_USERS, "", KEY_READ, &users), ERROR_SUCCESS);
  auto sids = SubkeysA(users);
  ASSERT_EQ(sids.size(), 1u);
  // rfind with position 0 looks at the start of the string only, so a result of 0 means the name
  // begins with this prefix.
  EXPECT_EQ(sids[0].rfind("S-1-5-21-", 0), 0u);
  HKEY mine = nullptr;
  // Reaches the key made through HKEY_CURRENT_USER by the other root, which shows that the two are
  // one key and not copies.
  ASSERT_EQ(Open(HKEY_USERS, (sids[0] + "\\Software\\Mine").c_str(), KEY_READ, &mine), ERROR_SUCCESS);
  EXPECT_EQ(GetA(mine, "v"), std::string("\x07\0\0\0", 4));
}

TEST_F(Registry, ClassesRootMergesUserOverMachine) {
  HKEY machine = Create(HKEY_LOCAL_MACHINE, "Software\\Classes");
  HKEY user = Create(HKEY_CURRENT_USER, "Software\\Classes");
  SetString(Create(machine, ".both"), "", "machine");
  SetString(Create(user, ".both"), "", "user");
  SetString(Create(machine, ".machineonly"), "", "m");
  SetString(Create(user, ".USERONLY"), "", "u");
  Create(user, ".userparent");

  HKEY both = nullptr;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, ".BOTH", KEY_ALL_ACCESS, &both), ERROR_SUCCESS);
  EXPECT_EQ(GetA(both, ""), std::string("user\0", 5));  // per-user first
  HKEY machineOnly = nullptr;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, ".machineonly", KEY_READ, &machineOnly), ERROR_SUCCESS);
  EXPECT_EQ(GetA(machineOnly, ""), std::string("m\0", 2));

  // One merged, sorted list; a name on both sides appears once ("CLSID" and the file extensions
  // are the machine image's).
  const std::vector<std::string> all = SubkeysA(HKEY_CLASSES_ROOT);
  std::vector<std::string> ours;
  for (const std::string& name : all) {
    // The comparison is exact, so the list below also checks that the merged view keeps the case
    // each key was made with, such as ".USERONLY".
    if (name == ".both" || name == ".machineonly" || name == ".USERONLY" || name == ".userparent" || name == "CLSID")
      ours.push_back(name);
  }
  // The order is that of the upper-case forms across both sides: '.' comes before 'C', and
  // ".USERONLY" before ".userparent" because 'O' comes before 'P'.
  EXPECT_EQ(ours, (std::vector<std::string>{".both", ".machineonly", ".USERONLY", ".userparent", "CLSID"}));
  DWORD subkeys = 0;
  ASSERT_EQ(RegQueryInfoKeyA(HKEY_CLASSES_ROOT, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The count must be that of the merged list: adding up the two sides would count ".both" twice.
  EXPECT_EQ(subkeys, all.size());

  // New keys go to the machine's side, unless their parent exists only per user.
  Create(HKEY_CLASSES_ROOT, "NewClass\\CLSID");
  HKEY probe = nullptr;
  EXPECT_EQ(Open(machine, "NewClass\\CLSID", KEY_READ, &probe), ERROR_SUCCESS);
  EXPECT_EQ(Open(user, "NewClass", KEY_READ, &probe), ERROR_FILE_NOT_FOUND);
  Create(HKEY_CLASSES_ROOT, ".userparent\\shell");
  EXPECT_EQ(Open(user, ".userparent\\shell", KEY_READ, &probe), ERROR_SUCCESS);
  // Values written through the merged view land on the key it shows.
  SetString(both, "Written", "w");
  // Create opens the existing per-user ".both" here, the side that the merged handle was opened
  // on.
  EXPECT_EQ(GetA(Create(user, ".both"), "Written"), std::string("w\0", 2));

  // Deleting through the merged view removes the name from it.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ".both"), ERROR_SUCCESS);
  // Both sides had the name. If only the per-user key had gone, the machine's ".both" would show
  // through and this open would succeed.
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, ".both", KEY_READ, &probe), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, TextWrittenByOneFormReadsInTheOther) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Text");
  // A form in, W form out: "héllo" in Windows-1252 with its terminator.
  SetString(key, "Ansi", "h\xE9llo");
  WCHAR wide[16];
  DWORD size = sizeof wide, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"ansi", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Sizes are in bytes in the W form too: 5 letters and a terminator make 6 units of 2 bytes.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::u16string(wide, 6), std::u16string(u"h\u00e9llo\0", 6));

  // W form in, A form out.
  const std::u16string text = u"caf\u00e9";
  ASSERT_EQ(RegSetValueExW(key, u"Wide", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  EXPECT_EQ(GetA(key, "Wide", &type), std::string("caf\xE9\0", 5));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  DWORD needed = 0;
  ASSERT_EQ(RegQueryValueExA(key, "Wide", nullptr, nullptr, nullptr, &needed), ERROR_SUCCESS);
  // The size-only query gives the A form's size, 4 letters and a terminator, and not the 10 bytes
  // written through the W form.
  EXPECT_EQ(needed, 5u);

  // A text stored without its terminator comes back as stored, in either form.
  ASSERT_EQ(RegSetValueExA(key, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
  EXPECT_EQ(GetA(key, "Bare"), "abc");
  size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key, u"Bare", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
  // Three letters at 2 bytes each. No terminator is added on the way out, so a reader cannot count
  // on finding one.
  EXPECT_EQ(size, 6u);

  // Names written by one form are found by the other.
  WCHAR name[16];
  // Name sizes count characters and not bytes, so this is 16 where sizeof would say 32.
  DWORD nameSize = 16;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, nameSize), u"Ansi");

  // Binary data is never converted.
  const char raw[] = {'\xE9', '\0', '\xFF'};
  ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_BINARY, reinterpret_cast<const BYTE*>(raw), 3), ERROR_SUCCESS);
  size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key, u"Raw", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wide), size), std::string(raw, 3));
}

TEST_F(Registry, MultiStrings) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Multi");
  // The literal spells out both final zeros and the compiler adds one more, hence the - 1 below: 3
  // + 1 + 3 + 2 = 9 bytes are stored.
  const char ansi[] = "one\0t\xE9o\0\0";
  ASSERT_EQ(RegSetValueExA(key, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(ansi), sizeof ansi - 1),
            ERROR_SUCCESS);
  WCHAR wide[32];
  DWORD size = sizeof wide, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"List", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The conversion must go by the given length: one that stopped at the first zero would return
  // "one" and lose the rest of the list.
  EXPECT_EQ(std::u16string(wide, size / 2), std::u16string(u"one\0t\u00e9o\0\0", 9));
  EXPECT_EQ(GetA(key, "List"), std::string(ansi, sizeof ansi - 1));
}

TEST_F(Registry, QueryInfo) {
  platform::clock::VirtualClock::Options start;
  start.startFileTime = 130000000000000000;
  // Built before the key, so that the key's write times come from this clock; the test can then
  // expect exact times.
  platform::clock::VirtualClock clock(start);
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Info");
  Create(key, "Short");
  Create(key, "LongerName");
  SetDword(key, "a", 1);
  SetString(key, "LongestValueName", "twelve chars");
  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxValueName = 0, maxValue = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values, &maxValueName,
                             &maxValue, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  // The longest lengths leave out the terminator: "LongerName" has 10 characters and
  // "LongestValueName" 16. A caller has to add one for its buffer.
  EXPECT_EQ(maxSubkey, 10u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxValueName, 16u);
  // "twelve chars" is 12 letters, so (12 + 1) * 2 = 26. The A form reports this stored size too,
  // although reading the text through it would take 13 bytes.
  EXPECT_EQ(maxValue, 26u);  // stored as UTF-16 with its terminator
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  auto asInt = [](const FILETIME& t) { return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  EXPECT_EQ(asInt(written), start.startFileTime);

  // The last write time follows value writes and deletes, and subkeys list theirs.
  clock.Advance(1000);
  SetDword(key, "a", 2);
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &written),
            ERROR_SUCCESS);
  // FILETIME counts steps of 100 nanoseconds, so advancing by 1000 milliseconds adds 10,000,000.
  EXPECT_EQ(asInt(written), start.startFileTime + 10000000);
  clock.Advance(1000);
  ASSERT_EQ(RegDeleteValueA(key, "a"), ERROR_SUCCESS);
  HKEY parent = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software", KEY_READ, &parent), ERROR_SUCCESS);
  for (DWORD i = 0;; ++i) {
    char name[64];
    DWORD size = sizeof name;
    // The ASSERT also ends the loop: if "Info" were not there, ERROR_NO_MORE_ITEMS would fail the
    // test instead of letting it run on.
    ASSERT_EQ(RegEnumKeyExA(parent, i, name, &size, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
    if (std::string(name) == "Info") break;
  }
  // Two advances of one second: the delete of "a" counted as a write, and the parent's enumeration
  // shows the subkey's own time.
  EXPECT_EQ(asInt(written), start.startFileTime + 20000000);
}

TEST_F(Registry, ShellHelpers) {
  DWORD value = 42, type = 0, size = 4;
  // Neither Shell nor Made exists yet; the helper makes the path before it sets the value.
  EXPECT_EQ(SHSetValueA(HKEY_CURRENT_USER, "Software\\Shell\\Made", "n", REG_DWORD, &value, 4), ERROR_SUCCESS);
  // Cleared so that the 42 checked below has to come from the registry.
  value = 0;
  EXPECT_EQ(SHGetValueA(HKEY_CURRENT_USER, "Software\\Shell\\Made", "n", &type, &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(SHGetValueW(HKEY_CURRENT_USER, u"Software\\Shell\\Missing", u"n", &type, &value, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SHDeleteValueA(HKEY_CURRENT_USER, "Software\\Shell\\Made", "n"), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteValueA(HKEY_CURRENT_USER, "Software\\Shell\\Made", "n"), ERROR_FILE_NOT_FOUND);
  // Made still exists below Shell, so this passes only because the helper deletes the whole
  // subtree.
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Shell"), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Shell"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, Wow64IsScriptedAndAccessMasksAreLogged) {
  // Starts as TRUE so that the first check fails if the call succeeds without writing its answer.
  BOOL wow64 = TRUE;
  ASSERT_TRUE(IsWow64Process(nullptr, &wow64));
  EXPECT_FALSE(wow64);
  platform::registry::testing::SetWow64Process(true);
  ASSERT_TRUE(IsWow64Process(nullptr, &wow64));
  EXPECT_TRUE(wow64);
  platform::registry::testing::SetWow64Process(false);

  // Drops what earlier calls logged, so that the entries below can be checked by index.
  platform::registry::testing::ClearAccessLog();
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Wow", KEY_WRITE | KEY_WOW64_64KEY);
  HKEY read = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Wow", KEY_READ | KEY_WOW64_64KEY, &read), ERROR_SUCCESS);
  SetDword(key, "v", 1);
  EXPECT_EQ(GetA(read, "v"), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(RegDeleteKeyExW(HKEY_CURRENT_USER, u"Software\\Wow", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  auto log = platform::registry::testing::AccessLog();
  // One entry each for the create, the open and the delete; setting and reading the value add
  // none.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].call, "RegCreateKeyEx");
  EXPECT_EQ(log[0].desired, KEY_WRITE | KEY_WOW64_64KEY);
  EXPECT_EQ(log[1].call, "RegOpenKeyEx");
  // The open went through the A form, yet the log holds the path as UTF-16 and the call's name
  // without its A or W.
  EXPECT_EQ(log[1].subKey, u"Software\\Wow");
  EXPECT_EQ(log[2].call, "RegDeleteKeyEx");
  EXPECT_EQ(log[2].desired, KEY_WOW64_64KEY);
}

// The open-fault control: opens of a key whose given path ends with the text fail with its error
// (any case), other opens and creates go on; an empty text ends it.
TEST_F(Registry, OpensOfAChosenKeyCanBeMadeToFail) {
  // Create also put this handle on the list, so the destructor closes it a second time and ignores
  // the error.
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Faults\\0002"));
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Faults\\0003"));
  platform::registry::testing::FailOpensEndingWith(u"faults\\0002", ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Faults\\0002", KEY_READ, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Faults\\0003", KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // This path ends with the chosen text as well, but the fault concerns opens, so a create that
  // finds the existing key still succeeds.
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Faults\\0002"));
  platform::registry::testing::FailOpensEndingWith(u"", ERROR_SUCCESS);
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Faults\\0002", KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Registry, ThreadsShareTheProcesssRegistry) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Threads");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The threads count
    // their failures in an atomic, and the checks run on the test's own thread after the joins.
    threads.emplace_back([&, t] {
      for (DWORD i = 0; i < 100; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i % 10);
        DWORD value = i, read = 0, size = 4;
        // A status other than 0 counts as a failure, and || stops at the first one. Each thread
        // writes names of its own, so the value read back must be the one just written whatever
        // the others do.
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) ||
            RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) ||
            read != value)
          ++failures;
        HKEY own = nullptr;
        std::string path = "Sub" + std::to_string(t);
        if (RegCreateKeyExA(key, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &own, nullptr) || RegCloseKey(own))
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // i % 10 gives each of the 4 threads 10 names, which its 100 turns rewrite: 40 values, not 400.
  // More would mean that writes had made duplicates.
  EXPECT_EQ(ValuesA(key).size(), 40u);
  EXPECT_EQ(SubkeysA(key), (std::vector<std::string>{"Sub0", "Sub1", "Sub2", "Sub3"}));
}

TEST(RegistryMachines, EachMachineHasItsOwnRegistry) {
  // Declared outside the block so that the handle outlives the first machine.
  HKEY key = nullptr;
  {
    platform::testing::TempMachine first;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\OnlyInFirst", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
  }
  platform::testing::TempMachine second;
  // Handles do not outlive their machine.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  // The predefined keys now lead to the second machine's registry, where the first one's key was
  // never made.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\OnlyInFirst", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace {

// The default image names the machine; a short buffer learns the size; the value follows changes.
TEST(ComputerName, FromTheMachinesKey) {
  platform::testing::TempMachine machine;
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(std::u16string(name), u"LANTERNWAY-PC");
  // On success the size is the length without the terminator, 13 for this name, although the call
  // was given the size of the whole buffer.
  EXPECT_EQ(size, 13u);

  size = 13;  // no room for the terminator
  // Cleared so that the error read below is known to come from this call, which reports through
  // the last error and not through its result as the registry calls do.
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  // On failure the size counts the terminator, 13 + 1, so it can be used directly for a new
  // buffer.
  EXPECT_EQ(size, 14u);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(key, "ComputerName"), ERROR_SUCCESS);
  RegCloseKey(key);
  size = MAX_COMPUTERNAME_LENGTH + 1;
  // The name was read successfully before, so this failure shows that the call looks at the
  // registry again and does not keep an earlier answer or fall back on a default.
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
