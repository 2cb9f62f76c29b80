// Test support: a fresh machine for each test and raw access to its registry, to set up what other
// programs leave and to look at what the records wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_testing.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/cfg_registry.h"

namespace tarnwell::testing {

class ConfigTest : public ::testing::Test {
 protected:
  // Trace lines of the key store go to the test's debug output only.
  ConfigTest() {
    ResetView(false);
    platform::kernel::SetDebugOutputEcho(false);
  }
  ~ConfigTest() override {
    ResetView(false);
    platform::kernel::SetDebugOutputEcho(true);
  }

  static void ResetView(bool wow64) {
    platform::registry::testing::SetWow64Process(wow64);
    cfg::testing::ResetWow64();
  }

  // Creates the key (and its parents).
  static void MakeKey(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    RegCloseKey(key);
  }

  static void SetRaw(HKEY root, const std::string& path, const char* name, DWORD type, const void* data,
                     DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS) << name;
    RegCloseKey(key);
  }
  static void SetDword(HKEY root, const std::string& path, const char* name, DWORD value) {
    SetRaw(root, path, name, REG_DWORD, &value, 4);
  }
  static void SetString(HKEY root, const std::string& path, const char* name, const std::string& value) {
    SetRaw(root, path, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
  }

  struct Raw {
    LONG status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    std::string Text() const { return data.empty() ? std::string() : std::string(data.begin(), data.end() - 1); }
    DWORD Dword() const { return data.size() == 4 ? data[0] | data[1] << 8 | data[2] << 16 | DWORD(data[3]) << 24 : 0; }
  };
  static Raw Get(HKEY root, const std::string& path, const char* name) {
    Raw raw;
    HKEY key = nullptr;
    raw.status = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
    if (raw.status != ERROR_SUCCESS) return raw;
    DWORD size = 0;
    raw.status = RegQueryValueExA(key, name, nullptr, &raw.type, nullptr, &size);
    if (raw.status == ERROR_SUCCESS) {
      raw.data.resize(size);
      raw.status = RegQueryValueExA(key, name, nullptr, &raw.type, raw.data.data(), &size);
    }
    RegCloseKey(key);
    return raw;
  }
  static bool Exists(HKEY root, const std::string& path, const char* name = nullptr) {
    if (!name) {
      HKEY key = nullptr;
      if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
      RegCloseKey(key);
      return true;
    }
    return Get(root, path, name).status == ERROR_SUCCESS;
  }
  static std::vector<std::string> Subkeys(HKEY root, const std::string& path) {
    return Names(root, path, [](HKEY key, DWORD i, char* name, DWORD* size) {
      return RegEnumKeyExA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
    });
  }
  // Value names in the order the key lists them (HKEY_CURRENT_USER unless said).
  static std::vector<std::string> ValueNames(const std::string& path, HKEY root = HKEY_CURRENT_USER) {
    return Names(root, path, [](HKEY key, DWORD i, char* name, DWORD* size) {
      return RegEnumValueA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
    });
  }

  template <class Enumerate>
  static std::vector<std::string> Names(HKEY root, const std::string& path, Enumerate enumerate) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    char name[512];
    for (DWORD i = 0;; ++i) {
      DWORD size = sizeof name;
      if (enumerate(key, i, name, &size) != ERROR_SUCCESS) break;
      names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
  }

  platform::testing::TempMachine machine_;
};

}  // namespace tarnwell::testing
