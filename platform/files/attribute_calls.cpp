// GetFileAttributes(Ex) and SetFileAttributes.
#include "platform/files/api_text.h"
#include "platform/files/file_calls.h"
#include "platform/files/files.h"

namespace {

using namespace platform::files;

DWORD GetAttributes(const std::u16string& path) {
  HostPath target;
  FileState state;
  if (!ResolveExisting(path, &target, &state)) return INVALID_FILE_ATTRIBUTES;
  return state.attributes;
}

BOOL GetAttributesEx(const std::u16string& path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  // Tested before the path is resolved, so a bad level or a null buffer gives
  // ERROR_INVALID_PARAMETER even when the file does not exist.
  if (level != GetFileExInfoStandard || !info) return Fail(ERROR_INVALID_PARAMETER);
  HostPath target;
  FileState state;
  if (!ResolveExisting(path, &target, &state)) return FALSE;
  // The caller's record is touched only once the file's state is known; a failed lookup leaves it
  // as it was.
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  data->dwFileAttributes = state.attributes;
  data->ftCreationTime = state.creation;
  data->ftLastAccessTime = state.lastAccess;
  data->ftLastWriteTime = state.lastWrite;
  // The 64-bit size is split into two halves: 5 GiB, 0x140000000, gives 1 here and 0x40000000 in
  // the low part.
  data->nFileSizeHigh = static_cast<DWORD>(state.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(state.size);
  return TRUE;
}

BOOL SetAttributes(const std::u16string& path, DWORD attributes) {
  HostPath target;
  FileState state;
  if (!ResolveExisting(path, &target, &state)) return FALSE;
  // The root reports success without a write, since ReadState gives a root fixed attributes
  // whatever is stored for it.
  if (target.isRoot) return TRUE;
  if (DWORD err = WriteAttributes(target.host, attributes); err != ERROR_SUCCESS) return Fail(err);
  return TRUE;
}

}  // namespace

// Each A and W pair differs only in how the name becomes UTF-16, so both forms share one path.
DWORD GetFileAttributesA(LPCSTR fileName) { return GetAttributes(FromAnsi(fileName)); }
DWORD GetFileAttributesW(LPCWSTR fileName) { return GetAttributes(FromWide(fileName)); }

BOOL GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  return GetAttributesEx(FromAnsi(fileName), level, info);
}
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  return GetAttributesEx(FromWide(fileName), level, info);
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) { return SetAttributes(FromAnsi(fileName), attributes); }
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) { return SetAttributes(FromWide(fileName), attributes); }
