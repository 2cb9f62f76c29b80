// .reg files: the text regedit writes and reads.
//
// Read: "Windows Registry Editor Version 5.00" files in UTF-16LE with a byte-order mark (also
// UTF-16BE, UTF-8 with or without a mark), and "REGEDIT4" files in UTF-8 or the machine's ANSI
// code page. Lines: "[key]" (created with its parents), "[-key]" (deleted with everything
// below), "name"=value or @=value under the last key, "name"=- (deleted), ";" comments. Values:
// "text" (REG_SZ, with \\ and \" escapes), dword:1-8 hex digits, hex:bytes (REG_BINARY),
// hex(n):bytes (type n: hex(2) REG_EXPAND_SZ, hex(7) REG_MULTI_SZ, hex(b) REG_QWORD ...), bytes
// continued over lines that end in "\". In REGEDIT4 files the text of hex(1), hex(2) and hex(7)
// is in the ANSI code page.
//
// Written: "Windows Registry Editor Version 5.00" in UTF-16LE with a byte-order mark and CRLF
// lines; a text value that would not read back the same (no terminator, an inner NUL, a line
// break) is written as hex(1), so every value round-trips byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/database.h"
#include "platform/registry/key_view.h"

namespace platform::registry {

struct RegFileError {
  int line = 0;         // 1-based; 0 when the failure is not tied to a line
  std::string message;  // UTF-8
};

struct RegFileOp {
  enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
  Kind kind = Kind::CreateKey;
  Root root = Root::LocalMachine;    // CreateKey, DeleteKey
  std::vector<std::u16string> path;  // CreateKey, DeleteKey
  std::u16string valueName;          // SetValue, DeleteValue: a value of the last CreateKey's key
  DWORD type = 0;
  std::string data;
  int line = 0;
};

// Parses a whole file; false with the first error.
bool ParseRegFile(std::string_view bytes, std::vector<RegFileOp>& ops, RegFileError& error);

// Applies parsed operations inside the caller's write transaction; ERROR_BAD_FORMAT with the
// error's line when one cannot be applied (deleting a root, a name that cannot be stored).
DWORD ApplyRegFileOps(Database& db, const std::vector<RegFileOp>& ops, RegFileError& error);

// Imports a file in one transaction: all of it or, on any error, nothing. ERROR_BAD_FORMAT for a
// bad file (with the line and message in error), the registry's errors otherwise.
DWORD ImportRegText(std::string_view bytes, RegFileError* error);
DWORD ImportRegFile(const std::filesystem::path& file, RegFileError* error);

// Exports a key and everything below it ("HKEY_CURRENT_USER\Software\X"; HKEY_CLASSES_ROOT as its
// merged view). ERROR_FILE_NOT_FOUND when the key does not exist, ERROR_BAD_PATHNAME for a path
// without a known root. The file is replaced whole or not at all.
DWORD ExportRegText(std::u16string_view keyPath, std::string& bytes);
DWORD ExportRegFile(std::u16string_view keyPath, const std::filesystem::path& file);

}  // namespace platform::registry
