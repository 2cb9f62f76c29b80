// Test support: whole files written and read through the file layer by Windows path.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tarnwell/config/file_layer.h"

namespace tarnwell::testing {

inline void WriteBtFile(const std::u16string& path, const std::string& bytes) {
  BYTE error = 0xFF;
  FILE* f = btOpenFile(path.c_str(), u"wb", &error);
  ASSERT_NE(f, nullptr) << int(error);
  btWriteFile(bytes.data(), static_cast<DWORD>(bytes.size()), f);
  btCloseFile(f);
}

// The file's bytes; "<none>" when it cannot be read.
inline std::string ReadBtFile(const std::u16string& path) {
  FILE* f = btOpenFile(path.c_str(), u"rb", nullptr);
  if (!f) return "<none>";
  std::string bytes;
  char block[4096];
  for (DWORD n; (n = btReadFile(block, sizeof block, f)) > 0;) bytes.append(block, n);
  btCloseFile(f);
  return bytes;
}

}  // namespace tarnwell::testing
