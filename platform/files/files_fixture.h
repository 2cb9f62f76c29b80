// A fresh machine for each test, with helpers that make files through the Windows calls.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files/drive.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"

namespace platform::files::testing {

class FilesTest : public ::testing::Test {
 protected:
  std::filesystem::path Drive() const { return machine_.root() / "drive_c"; }

  // Creates (or replaces) a file holding text; fails the test when it cannot.
  static void MakeFile(const std::u16string& path, const std::string& text = "") {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    CloseHandle(h);
  }

  static void MakeFolder(const std::u16string& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError(); }

  static std::string ReadAll(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    std::string out(4096, '\0');
    DWORD read = 0;
    ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &read, nullptr);
    CloseHandle(h);
    out.resize(read);
    return out;
  }

  platform::testing::TempMachine machine_;
};

}  // namespace platform::files::testing
