#include "platform/files/shell_folders.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/files/api_text.h"
#include "platform/files/files.h"
#include "platform/files/folder_layout.h"

namespace {

using namespace platform::files;

const StandardFolder* ByCsidl(int csidl) {
  if (csidl == CSIDL_DESKTOP) csidl = CSIDL_DESKTOPDIRECTORY;
  for (const auto& f : StandardFolders())
    if (f.csidl == csidl) return &f;
  return nullptr;
}

const StandardFolder* ById(const GUID& id) {
  if (id == GUID{}) return nullptr;
  for (const auto& f : StandardFolders())
    if (f.id == id) return &f;
  return nullptr;
}

bool IsFolder(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates the folder and any missing parent; true when it exists afterwards.
bool MakeFolder(const std::u16string& path) {
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'\\') continue;
    CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
  return IsFolder(path);
}

enum class Presence { kPresent, kMissing, kUnknownFolder };

Presence Locate(const StandardFolder* folder, bool create, bool verify, std::u16string* path) {
  if (!folder) return Presence::kUnknownFolder;
  *path = folder->path;
  DWORD saved = GetLastError();
  bool present = !verify || (create ? MakeFolder(*path) : IsFolder(*path));
  SetLastError(saved);
  return present ? Presence::kPresent : Presence::kMissing;
}

template <typename Char>
HRESULT FolderPath(int csidl, Char* out, HRESULT missing) {
  if (out) out[0] = 0;
  std::u16string path;
  Presence p = Locate(ByCsidl(csidl & ~CSIDL_FLAG_MASK), (csidl & CSIDL_FLAG_CREATE) != 0,
                      !(csidl & CSIDL_FLAG_DONT_VERIFY), &path);
  if (p == Presence::kUnknownFolder) return E_INVALIDARG;
  if (out) CopyTruncated(path, out, MAX_PATH);
  return p == Presence::kPresent ? S_OK : missing;
}

}  // namespace


HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) { return FolderPath(csidl, path, E_FAIL); }
HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) { return FolderPath(csidl, path, S_FALSE); }

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int csidl, BOOL create) {
  return FolderPath(csidl | (create ? CSIDL_FLAG_CREATE : 0), path, E_FAIL) == S_OK;
}
BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int csidl, BOOL create) {
  return FolderPath(csidl | (create ? CSIDL_FLAG_CREATE : 0), path, E_FAIL) == S_OK;
}

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE, PWSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::u16string path;
  Presence p = Locate(ById(id), (flags & KF_FLAG_CREATE) != 0, !(flags & KF_FLAG_DONT_VERIFY), &path);
  if (p == Presence::kUnknownFolder) return E_INVALIDARG;
  if (p == Presence::kMissing) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto* text = static_cast<WCHAR*>(std::malloc((path.size() + 1) * sizeof(WCHAR)));
  if (!text) return E_OUTOFMEMORY;
  std::memcpy(text, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  *out = text;
  return S_OK;
}
