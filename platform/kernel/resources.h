// Module resources: data registered with a library (or the program) by type, name and language,
// found with FindResource(Ex), LoadResource, LockResource and SizeofResource; string tables in
// Windows' block layout (16 strings a block, each a 16-bit length and that many UTF-16 units;
// block n holds strings (n-1)*16 to n*16-1) read with LoadString.
//
// Types and names are numbers (MAKEINTRESOURCE) or texts compared without case ("REGISTRY",
// "TYPELIB"); a text "#123" stands for the number. Without a language, a resource is looked up
// in this order: neutral, the user's UI language (English US unless a test sets another),
// English US, then the lowest language it has. FindResourceEx with a language finds that language
// only (ERROR_RESOURCE_LANG_NOT_FOUND otherwise), except LANG_NEUTRAL, which searches as above.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

inline LPSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(id)); }
inline LPWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(id)); }
inline bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }

inline constexpr WORD RT_STRING_ID = 6;
inline constexpr WORD RT_RCDATA_ID = 10;
inline const LPSTR RT_STRING = MAKEINTRESOURCEA(RT_STRING_ID);
inline const LPSTR RT_RCDATA = MAKEINTRESOURCEA(RT_RCDATA_ID);

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD LANG_GERMAN = 0x07;
inline constexpr WORD LANG_FRENCH = 0x0c;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_ENGLISH_US = 0x01;
constexpr WORD MAKELANGID(WORD primary, WORD sub) { return static_cast<WORD>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(WORD language) { return static_cast<WORD>(language & 0x3ff); }

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);
// The length copied (without the terminator; at most bufferMax - 1), 0 when the string is missing
// or empty. LoadStringW with bufferMax 0 stores a pointer to the read-only string in the buffer.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
WORD GetUserDefaultUILanguage();

namespace platform::kernel {

// A resource type or name: a number or a text.
class ResourceName {
 public:
  ResourceName(WORD id);              // NOLINT: numbers and texts both pass as names
  ResourceName(const char* text);     // NOLINT
  ResourceName(std::u16string_view text);
  // From the pointer form of the calls: a number below 64K or a text.
  static ResourceName FromA(LPCSTR p);
  static ResourceName FromW(LPCWSTR p);
  // "#6" for numbers, the upper-case text otherwise.
  const std::u16string& key() const { return key_; }

 private:
  WORD id_ = 0;
  std::u16string key_;
  void MakeKey(std::u16string_view text);
};

// Adds (or replaces) a resource of a registered library ("" for the program); false when the
// library is not registered. The data is copied.
bool RegisterResource(std::string_view module, const ResourceName& type, const ResourceName& name, WORD language,
                      std::vector<std::uint8_t> data);
// Adds strings by id in one language, merged into the string blocks already there.
bool RegisterStrings(std::string_view module, WORD language, const std::vector<std::pair<UINT, std::u16string>>& strings);

// The user's UI language for tests (English US by default).
void SetUserDefaultUILanguageForTesting(WORD language);

}  // namespace platform::kernel
