// The registry file itself: changes by others seen at once, a locked file, a damaged file.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <string>

#include "platform/base/machine.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_testing.h"
#include "platform/testing/temp_machine.h"

namespace {

// Each test owns a temporary machine and plays two parts: this process, through the registry
// calls, and another process, through a raw SQLite connection to the same registry.db.
class RegistryFile : public ::testing::Test {
 protected:
  // The body runs before machine_ is destroyed, so the raw connection is closed first. The timeout
  // belongs to the process, not the fixture, so the default is put back or a test's 0 would carry
  // over to the next test.
  ~RegistryFile() override {
    if (other_) sqlite3_close(other_);
    platform::registry::testing::SetBusyTimeout(5000);
  }

  std::filesystem::path File() const { return machine_.root() / "registry.db"; }

  // Makes this process drop its connection, as a new process would start without one.
  void Reconnect() { platform::SetMachineRoot(machine_.root()); }

  // A second connection to the file, standing for another process.
  sqlite3* Other() {
    // Opened at first use, so tests that write the file themselves hold no SQLite connection of
    // their own on it.
    if (!other_) {
      EXPECT_EQ(sqlite3_open(File().c_str(), &other_), SQLITE_OK);
    }
    return other_;
  }

  void Exec(const char* sql) { ASSERT_EQ(sqlite3_exec(Other(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  // SHSetValueA creates the key when it is missing, so no test has to make Software\File first.
  static LSTATUS SetDword(const char* name, DWORD value) {
    return SHSetValueA(HKEY_CURRENT_USER, "Software\\File", name, REG_DWORD, &value, 4);
  }

  static LSTATUS GetDword(const char* name, DWORD& value) {
    DWORD size = 4;
    return SHGetValueA(HKEY_CURRENT_USER, "Software\\File", name, nullptr, &value, &size);
  }

  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  platform::testing::TempMachine machine_;
  sqlite3* other_ = nullptr;
};

TEST_F(RegistryFile, AnotherWritersChangeIsSeenByTheNextCall) {
  // This first call also creates the database and its tables, which the raw SQL below relies on.
  ASSERT_EQ(SetDword("v", 1), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\File", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Data is stored little-endian, so the bytes 02 00 00 00 are the DWORD 2.
  Exec("UPDATE vals SET data = x'02000000' WHERE name = 'v'");
  DWORD value = 0, size = 4;
  ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  Exec("DELETE FROM vals WHERE name = 'v'");
  // Only the value's row is gone. The key behind the open handle still exists, so the answer is a
  // missing value and not ERROR_KEY_DELETED.
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryFile, ALockedFileGivesBusyAndReadersGoOn) {
  ASSERT_EQ(SetDword("v", 1), ERROR_SUCCESS);
  // With no waiting, the write below fails at once instead of after five seconds.
  platform::registry::testing::SetBusyTimeout(0);
  // SQLite lets others read during an exclusive transaction only in WAL mode, so the successful
  // read below depends on that journal mode.
  Exec("BEGIN EXCLUSIVE");
  EXPECT_EQ(SetDword("v", 2), ERROR_BUSY);
  DWORD value = 0;
  EXPECT_EQ(GetDword("v", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  Exec("COMMIT");
  EXPECT_EQ(SetDword("v", 3), ERROR_SUCCESS);
  EXPECT_EQ(GetDword("v", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 3u);
}

TEST_F(RegistryFile, AFileThatIsNotARegistryIsLeftAlone) {
  const std::string garbage = "this is not a database, and it must survive being opened\n" + std::string(5000, 'x');
  { std::ofstream(File(), std::ios::binary) << garbage; }
  DWORD value = 0;
  EXPECT_EQ(GetDword("v", value), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(SetDword("v", 1), ERROR_REGISTRY_CORRUPT);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
  // Compared byte for byte: neither the read, the refused write nor the open may have put a schema
  // into the file.
  EXPECT_EQ(Read(File()), garbage);
}

TEST_F(RegistryFile, DamagedPagesGiveCorruptNotACrash) {
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(SetDword(("value" + std::to_string(i)).c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
  Reconnect();  // the last connection closes: everything is in the main file
  std::string bytes = Read(File());
  ASSERT_GT(bytes.size(), 8192u);
  // The first 4096 bytes stay whole, and with them SQLite's header and its user_version, so the
  // damage lies beyond what the version check reads. The pattern changes from byte to byte: offset
  // 4096 becomes 0xA5 and 4097 becomes 0xA2.
  for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 7));
  { std::ofstream(File(), std::ios::binary | std::ios::trunc) << bytes; }
  Reconnect();
  DWORD value = 0;
  EXPECT_EQ(GetDword("value7", value), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(SetDword("value7", 1), ERROR_REGISTRY_CORRUPT);
}

TEST_F(RegistryFile, ARegistryOfAnUnknownLayoutIsRefused) {
  ASSERT_EQ(SetDword("v", 1), ERROR_SUCCESS);
  // PrepareMachine accepts 1 and treats 0 as a new database; 99 is neither, so it throws.
  Exec("PRAGMA user_version = 99");
  // The version is checked only when a connection is opened; the one already open would go on
  // serving the file.
  Reconnect();
  DWORD value = 0;
  EXPECT_EQ(GetDword("v", value), ERROR_REGISTRY_CORRUPT);
}

TEST_F(RegistryFile, AnEmptyFileBecomesANewMachine) {
  { std::ofstream(File(), std::ios::binary); }
  DWORD value = 0, size = 4;
  // SQLite takes an empty file for an empty database with user_version 0, so it is seeded like a
  // new one. The test wrote no value, so the 4 must come from the default contents.
  ASSERT_EQ(SHGetValueA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "trace_level", nullptr, &value,
                        &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 4u);
}

}  // namespace
