/*
 * Runs scripts and type library registration, then reads the registry back to see what was written
 * or removed. The scripts come from the test headers, from literals or from a resource added by
 * the test itself. Each test gets a fixture of its own and needs a registry without the keys of
 * the others: one test leaves a key A under HKCR, and another expects A to be absent. COM is
 * initialised only around the parts that look up or create a class.
 */
#include <gtest/gtest.h>

#include "platform/com/apartment.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_objects.h"
#include "platform/com/object_map.h"
#include "platform/com/registrar.h"
#include "platform/com/test_calc.h"
#include "platform/com/test_scripts.h"
#include "platform/base/text.h"
#include "platform/kernel/resources.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::com;
using namespace platform::com::testing;

// The text of a value under HKCR (default value for an empty name); nullopt when absent.
std::optional<std::u16string> Read(const std::u16string& key, const char16_t* name = nullptr) {
  // The buffer is zeroed and its last character withheld from the size, so the text is terminated
  // whatever is stored. The value's type is not checked.
  WCHAR text[512] = {};
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  if (SHGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, &type, text, &size) != ERROR_SUCCESS) return std::nullopt;
  return std::u16string(text);
}

// Tells whether the key is there even when it has no default value, a case in which Read gives
// nullopt.
bool Exists(const std::u16string& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

constexpr char16_t kClassKey[] = u"CLSID\\{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E01}";

class Registrar : public ::testing::Test {
 protected:
  platform::testing::TempMachine machine_;
  // What the scripts put in place of %MODULE%. The path has blanks, so the tests also show that it
  // arrives whole.
  const Replacements module_{{u"MODULE", u"C:\\Program Files\\Test\\ComTest.exe"}};
};

TEST_F(Registrar, RegistersAndRemovesWhatTheScriptsName) {
  ASSERT_EQ(UpdateRegistryFromScript(kTestAppIdScript, true, module_), S_OK);
  ASSERT_EQ(UpdateRegistryFromScript(kTestClassScript, true, module_), S_OK);
  EXPECT_EQ(Read(u"AppID\\{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E05}"), u"ComTestServer");
  EXPECT_EQ(Read(u"AppID\\ComTestServer.EXE", u"AppID"), u"{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E05}");
  EXPECT_EQ(Read(u"ComTest.TestCalc.1"), u"TestCalc Class");
  EXPECT_EQ(Read(u"ComTest.TestCalc\\CurVer"), u"ComTest.TestCalc.1");
  EXPECT_EQ(Read(kClassKey), u"TestCalc Class");
  EXPECT_EQ(Read(std::u16string(kClassKey) + u"\\LocalServer32"), u"C:\\Program Files\\Test\\ComTest.exe");
  EXPECT_EQ(Read(kClassKey, u"AppID"), u"{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E05}");
  // Checked with Exists because this key is expected to be there, whether or not it has a value.
  EXPECT_TRUE(Exists(std::u16string(kClassKey) + u"\\Programmable"));
  CLSID clsid{};
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"ComTest.TestCalc", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCalc);
  EXPECT_EQ(CLSIDFromProgID(u"ComTest.Nothing", &clsid), CO_E_CLASSSTRING);
  CoUninitialize();

  // Taken back in the reverse order of registering. What remains are the keys shared with other
  // servers.
  ASSERT_EQ(UpdateRegistryFromScript(kTestClassScript, false, module_), S_OK);
  ASSERT_EQ(UpdateRegistryFromScript(kTestAppIdScript, false, module_), S_OK);
  EXPECT_FALSE(Exists(kClassKey));
  EXPECT_FALSE(Exists(u"ComTest.TestCalc"));
  EXPECT_FALSE(Exists(u"ComTest.TestCalc.1"));
  EXPECT_FALSE(Exists(u"AppID\\ComTestServer.EXE"));
  EXPECT_TRUE(Exists(u"AppID"));  // NoRemove
  EXPECT_TRUE(Exists(u"CLSID"));
}

TEST_F(Registrar, ScriptsFromTheProgramsResources) {
  // Stored as UTF-8 without a byte order mark, so this takes the branch of
  // UpdateRegistryFromResource that converts from UTF-8.
  const std::string utf8 = platform::text::Utf16ToUtf8(kTestAppIdScript);
  ASSERT_TRUE(platform::kernel::RegisterResource("", "REGISTRY", WORD{102}, 0x409, {utf8.begin(), utf8.end()}));
  EXPECT_EQ(UpdateRegistryFromResource(nullptr, 102, true, module_), S_OK);
  EXPECT_EQ(Read(u"AppID\\ComTestServer.EXE", u"AppID"), u"{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E05}");
  EXPECT_EQ(UpdateRegistryFromResource(nullptr, 102, false, module_), S_OK);
  EXPECT_FALSE(Exists(u"AppID\\ComTestServer.EXE"));
  // No resource has this id, so the lookup fails before any script is run.
  EXPECT_EQ(UpdateRegistryFromResource(nullptr, 4711, true, module_), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(Registrar, ForceRemoveReplacesTheKeyWhole) {
  // A leftover subkey that the new registration does not name. The 16 bytes are the seven
  // characters of old.dll and the terminator, two bytes each.
  ASSERT_EQ(SHSetValueW(HKEY_CLASSES_ROOT, (std::u16string(kClassKey) + u"\\InprocServer32").c_str(), nullptr, REG_SZ,
                       u"old.dll", 16),
            ERROR_SUCCESS);
  ASSERT_EQ(UpdateRegistryFromScript(kTestClassScript, true, module_), S_OK);
  EXPECT_FALSE(Exists(std::u16string(kClassKey) + u"\\InprocServer32"));
}

TEST_F(Registrar, ReplacementsAreTextNeverScript) {
  // If replacements went in before the script was cut into words, the quote after x.exe would end
  // the text and the rest would be read as a block for HKLM. The value must come back with all of
  // it as plain text.
  const Replacements tricky{{u"MODULE", u"C:\\It's\\x.exe' } HKLM { Evil = s 'y"}};
  ASSERT_EQ(UpdateRegistryFromScript(kTestClassScript, true, tricky), S_OK);
  EXPECT_EQ(Read(std::u16string(kClassKey) + u"\\LocalServer32"), u"C:\\It's\\x.exe' } HKLM { Evil = s 'y");
  // "%%" becomes one "%", and a name without a replacement stays as it is, percent signs included.
  EXPECT_EQ(UpdateRegistryFromScript(u"HKCR { A = s '100%% %UNKNOWN%' }", true, {}), S_OK);
  EXPECT_EQ(Read(u"A"), u"100% %UNKNOWN%");
}

TEST_F(Registrar, ScriptsThatDoNotParseWriteNothing) {
  // In order: an unknown word where a root is expected, an unknown root, a quote that never ends,
  // an unknown type letter, a missing closing brace, val directly under a root, and an outer brace
  // left open after the inner one closes. In the first, the block before the error is well formed,
  // so First would appear if writing began before parsing ended.
  const char16_t* broken[] = {
      u"HKCR { First = s 'one' } Second",
      u"HKXX { A = s 'x' }",
      u"HKCR { A = s 'unterminated }",
      u"HKCR { A = q 'x' }",
      u"HKCR { A = s 'x' ",
      u"HKCR { val V = s 'x' }",
      u"HKCR { A { val V = s 'x' }",
  };
  for (const char16_t* script : broken) {
    // The number shown on failure is the code of the first character inside the braces: 70 for F,
    // 118 for v and 65 for the cases that begin with A.
    EXPECT_EQ(UpdateRegistryFromScript(script, true, {}), E_FAIL) << static_cast<int>(script[7]);
    EXPECT_FALSE(Exists(u"First"));
    EXPECT_FALSE(Exists(u"A"));
  }
  // One value each of the number, byte and multiple text types; only the number is read back
  // below.
  ASSERT_EQ(UpdateRegistryFromScript(u"HKCR { N { val D = d '0x10' val B = b '0aFF' val M = m 'a\\0b' } }", true, {}), S_OK);
  DWORD number = 0, size = sizeof number, type = 0;
  EXPECT_EQ(SHGetValueW(HKEY_CLASSES_ROOT, u"N", u"D", &type, &number, &size), ERROR_SUCCESS);
  EXPECT_EQ(number, 16u);
  // One more than four bytes can hold. The script itself parses; the error comes from Encode when
  // the value is to be written.
  EXPECT_EQ(UpdateRegistryFromScript(u"HKCR { N { val D = d '4294967296' } }", true, {}), E_FAIL);
}

TEST_F(Registrar, TypeLibraryUnderTypeLibAndInterface) {
  ASSERT_EQ(RegisterTypeLibrary(TestLibrary(), u"C:\\Test\\ComTest.exe"), S_OK);
  const std::u16string lib = u"TypeLib\\{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E04}\\1.0";
  EXPECT_EQ(Read(lib), u"TestCalc 1.0 Type Library");
  EXPECT_EQ(Read(lib + u"\\0\\win64"), u"C:\\Test\\ComTest.exe");
  // The folder of the module path, cut at its last backslash.
  EXPECT_EQ(Read(lib + u"\\HELPDIR"), u"C:\\Test");
  const std::u16string itf = u"Interface\\{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E02}";
  EXPECT_EQ(Read(itf), u"ITestCalc");
  EXPECT_EQ(Read(itf + u"\\TypeLib"), u"{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E04}");
  EXPECT_EQ(Read(itf + u"\\TypeLib", u"Version"), u"1.0");
  EXPECT_EQ(Read(u"Interface\\{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E03}"), u"_ITestCalcEvents");

  EXPECT_EQ(UnregisterTypeLibrary(TestLibrary()), S_OK);
  // Version 1.0 was the only one, so the key of the library goes along with it.
  EXPECT_FALSE(Exists(u"TypeLib\\{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E04}"));
  EXPECT_FALSE(Exists(itf));
  // The version key is gone by now, and its absence is what reports the library as not registered.
  EXPECT_EQ(UnregisterTypeLibrary(TestLibrary()), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(Registrar, ObjectMapRegistersTheServerAndItsClassObjects) {
  static const ObjectMapEntry entries[] = {{&CLSID_TestCalc, &MakeClassObject<ClassFactory<TestCalc>>, kTestClassScript}};
  ObjectMap map(entries);
  ASSERT_EQ(map.RegisterServer(u"C:\\Test\\ComTest.exe", &TestLibrary()), S_OK);
  // The test passes no replacements here, so the path in the class script must come from the one
  // given to RegisterServer.
  EXPECT_EQ(Read(std::u16string(kClassKey) + u"\\LocalServer32"), u"C:\\Test\\ComTest.exe");
  EXPECT_TRUE(Exists(u"Interface\\{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E02}"));
  ASSERT_EQ(map.UnregisterServer(u"C:\\Test\\ComTest.exe", &TestLibrary()), S_OK);
  EXPECT_FALSE(Exists(kClassKey));
  EXPECT_FALSE(Exists(u"Interface\\{5B0E8F3A-9C21-4F7D-8E44-1A2B3C4D5E02}"));

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // The class key was removed above, so the object created next comes from the class object
  // registered here and not from a registry entry.
  ASSERT_EQ(map.RegisterClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE), S_OK);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(map.RevokeClassObjects(), S_OK);
  // With the class object revoked and no class key left, the same call finds nothing.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalc, &object), REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

}  // namespace
