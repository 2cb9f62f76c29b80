/*
 * Builds and reads a minimal version resource for libraries the platform knows. The size query and
 * the fill both look the library up by name; the fill writes a header and one fixed record into
 * the caller's buffer, and VerQueryValueW hands out a pointer to that record. The offsets must
 * stay the same on both sides, since the buffer is all that links them.
 */
#include "platform/kernel/version_info.h"

#include <cstring>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/kernel/libraries.h"

namespace platform::kernel {
namespace {

// VS_VERSIONINFO: wLength, wValueLength, wType, "VS_VERSION_INFO" with its terminator (32 bytes),
// padding to a 4-byte boundary, then the fixed record.
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";
// 6 bytes of header words and 32 of key end at 38, padded to 40; with the 52-byte record the block
// is 92 bytes.
constexpr DWORD kFixedInfoOffset = 40;
constexpr DWORD kVersionBlockSize = kFixedInfoOffset + sizeof(VS_FIXEDFILEINFO);

bool VersionOfLibrary(LPCWSTR fileName, std::uint64_t* version) {
  if (!fileName || !*fileName) return false;
  return LibraryVersion(platform::text::Utf16ToUtf8(platform::text::FromWide(fileName)), version);
}

void PutVersionWord(std::uint8_t* at, WORD value) { std::memcpy(at, &value, sizeof value); }

}  // namespace
}  // namespace platform::kernel

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  std::uint64_t version = 0;
  if (!platform::kernel::VersionOfLibrary(fileName, &version)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return platform::kernel::kVersionBlockSize;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
  using namespace platform::kernel;
  std::uint64_t version = 0;
  if (!VersionOfLibrary(fileName, &version)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!data || length < kVersionBlockSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* block = static_cast<std::uint8_t*>(data);
  // Clears wType and the padding, which are not written below; bytes past the block stay as they
  // were.
  std::memset(block, 0, kVersionBlockSize);
  PutVersionWord(block, static_cast<WORD>(kVersionBlockSize));
  PutVersionWord(block + 2, static_cast<WORD>(sizeof(VS_FIXEDFILEINFO)));
  std::memcpy(block + 6, kVersionKey, sizeof kVersionKey);
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = 0x00010000;
  // A version of 0x0001000200030004 splits into 0x00010002 and 0x00030004.
  fixed.dwFileVersionMS = static_cast<DWORD>(version >> 32);
  fixed.dwFileVersionLS = static_cast<DWORD>(version);
  fixed.dwProductVersionMS = fixed.dwFileVersionMS;
  fixed.dwProductVersionLS = fixed.dwFileVersionLS;
  fixed.dwFileFlagsMask = 0x3F;
  fixed.dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
  fixed.dwFileType = 2;         // VFT_DLL
  std::memcpy(block + kFixedInfoOffset, &fixed, sizeof fixed);
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  using namespace platform::kernel;
  if (!block || !subBlock || !buffer || !length) return FALSE;
  // Only the root block is kept; string tables and translations are not.
  if (!(subBlock[0] == u'\\' && subBlock[1] == 0)) return FALSE;
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  WORD valueLength = 0;
  std::memcpy(&valueLength, bytes + 2, sizeof valueLength);
  // Checks the length word that the fill wrote. The pointer handed out lies inside the caller's
  // block, so it is valid only as long as that block.
  if (valueLength != sizeof(VS_FIXEDFILEINFO)) return FALSE;
  *buffer = const_cast<std::uint8_t*>(bytes + kFixedInfoOffset);
  *length = valueLength;
  return TRUE;
}
