// Registry access of the configuration store: the registry view, open keys that close themselves,
// and reads and writes of single values.
//
// Every open, create and delete of the store adds KEY_WOW64_64KEY when the process runs under
// WOW64, so that a 32-bit server on 64-bit Windows sees the native configuration.
//
// A value of another type or size than its field expects counts as missing: the field keeps what
// it held. Texts are the machine's ANSI code page; a text field of capacity n (the buffer a read
// uses, terminator included) holds at most n - 1 characters, and a longer stored text does not
// fit and counts as missing. Writes cut texts to n - 1 characters, so what is written reads back.
#pragma once

#include <string>

#include "platform/registry/registry.h"

namespace tarnwell {

// Whether this process runs under WOW64 (asked once, then kept for the process).
BOOL BtIsWow64();
// The access mask with the registry view of the store added.
REGSAM BtRegSam(REGSAM desired);

// An open registry key of the store, closed when it goes.
class CfgKey {
 public:
  CfgKey() = default;
  ~CfgKey() { Close(); }
  CfgKey(CfgKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  CfgKey& operator=(CfgKey&& other) noexcept;
  CfgKey(const CfgKey&) = delete;
  CfgKey& operator=(const CfgKey&) = delete;

  // RegOpenKeyEx / RegCreateKeyEx (non-volatile) with the store's view; the registry's error.
  LONG Open(HKEY root, const std::string& path, REGSAM desired);
  LONG Create(HKEY root, const std::string& path, REGSAM desired, DWORD* disposition = nullptr);
  void Close();

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

// "parent\child", or parent alone for an empty child.
std::string BtCfgJoin(const std::string& parent, const std::string& child);

namespace cfg {

// Reads: true and the field set when the value exists with the right type and size.
bool ReadDword(HKEY key, const char* name, DWORD& value);
bool ReadText(HKEY key, const char* name, std::string& value, DWORD capacity);  // REG_SZ or REG_EXPAND_SZ
bool ReadBinaryText(HKEY key, const char* name, std::string& value, DWORD capacity);  // text in REG_BINARY
bool ReadBytes(HKEY key, const char* name, BYTE* data, DWORD size);  // REG_BINARY of exactly size bytes
bool ReadBytesUpTo(HKEY key, const char* name, BYTE* data, DWORD size);  // at most size, zeros after
bool ReadFileTime(HKEY key, const char* name, FILETIME& value);  // REG_BINARY, 8 bytes, low word first
bool ReadGuid(HKEY key, const char* name, GUID& value);  // REG_BINARY, 16 bytes in memory order

// The type and size of a value; false when it is missing.
bool QueryValueType(HKEY key, const char* name, DWORD& type, DWORD& size);

// The text in bytes read from a value: up to the first zero, or all of them when there is none.
// False when it does not fit a field of that capacity.
bool TextFromBytes(const BYTE* data, DWORD size, DWORD capacity, std::string& value);

// Writes: the registry's error.
LONG WriteDword(HKEY key, const char* name, DWORD value);
LONG WriteText(HKEY key, const char* name, const std::string& value, DWORD capacity);
LONG WriteBinaryText(HKEY key, const char* name, const std::string& value, DWORD capacity);
LONG WriteBytes(HKEY key, const char* name, const BYTE* data, DWORD size);
LONG WriteFileTime(HKEY key, const char* name, const FILETIME& value);
LONG WriteGuid(HKEY key, const char* name, const GUID& value);

}  // namespace cfg

namespace cfg::testing {
// Forgets the kept WOW64 answer, so that the next call asks again.
void ResetWow64();
}  // namespace cfg::testing

}  // namespace tarnwell
