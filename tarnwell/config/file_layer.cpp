/*
 * Runs file and folder operations on wide paths, through the wide Windows calls or, when
 * btSetFileApi says so, through the narrow ones with converted paths. That choice and the code
 * page are process-wide and read at each call, so they belong set before file work starts.
 * Operations with an error pointer translate the thread's last error into a BT_FILE code, which is
 * why they ask for it straight after the system call. The stream functions work on what btOpenFile
 * returned and accept a null stream.
 */
#include "tarnwell/config/file_layer.h"

#include <atomic>
#include <ctime>
#include <string>

#include "platform/base/calendar.h"
#include "platform/base/crt_time.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/crt_files.h"
#include "platform/files/files.h"
#include "tarnwell/config/cfg_registry.h"
#include "tarnwell/config/file_paths.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr std::size_t kNarrowPathSize = 260;
constexpr std::size_t kLongPath = 260;

std::atomic<bool> g_wideApi{true};
std::atomic<UINT> g_narrowCodePage{CP_ACP};

// A null path becomes an empty one, which has no attributes, so the yes-or-no questions below
// answer FALSE for it.
std::u16string_view View(LPCWSTR text) {
  return text ? std::u16string_view(text, platform::text::WideLength(text)) : std::u16string_view();
}

// A wide path in the narrow code page, cut to what fits 260 bytes with its terminator.
std::string Narrow(std::u16string_view text, std::size_t size = kNarrowPathSize) {
  std::string out;
  // The first call only measures and the second fills the buffer. The length is passed explicitly,
  // so no terminator is counted.
  const int needed = WideCharToMultiByte(g_narrowCodePage.load(), 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (needed > 0) {
    out.resize(static_cast<std::size_t>(needed));
    WideCharToMultiByte(g_narrowCodePage.load(), 0, text.data(), static_cast<int>(text.size()), out.data(), needed,
                        nullptr, nullptr);
  }
  // The size includes the terminator: with 260, at most 259 bytes remain.
  if (out.size() > size - 1) out.resize(size - 1);
  return out;
}

DWORD AttributesOf(std::u16string_view path) {
  // The copy supplies the terminator that the system call needs; a view of a parent path need not
  // end in one.
  const std::u16string wide(path);
  return g_wideApi.load() ? GetFileAttributesW(wide.c_str()) : GetFileAttributesA(Narrow(path).c_str());
}

bool HasAttribute(std::u16string_view path, DWORD attribute) {
  const DWORD attributes = AttributesOf(path);
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would seem
  // to have every attribute.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute) != 0;
}

bool ParentHas(LPCWSTR path, DWORD attributes) {
  const auto parent = BtParentPath(View(path));
  if (!parent) return false;
  const DWORD found = AttributesOf(*parent);
  // All requested bits must be present. Asking for folder and hidden (0x10 | 0x02 = 0x12) of a
  // visible folder leaves 0x10, which is not equal, so the answer is no.
  return found != INVALID_FILE_ATTRIBUTES && (found & attributes) == attributes;
}

void Report(BYTE* error, BYTE code) {
  if (error) *error = code;
}

// The code of the thread's last error (0 when the call succeeded).
BYTE CodeOfLastError(bool succeeded) {
  BYTE code = BT_FILE_OK;
  // After a success the last error is not consulted, because it may still hold the failure of an
  // earlier call.
  btMapError(succeeded ? ERROR_SUCCESS : GetLastError(), &code);
  return code;
}

// The narrow form of a path with the characters that a narrow name may not hold replaced in its
// last component.
std::string NarrowFileName(std::u16string_view path) {
  std::string narrow = Narrow(path);
  // Works backwards and stops at the last separator, so the colon of a drive survives:
  // "C:\a\b?.txt" becomes "C:\a\bx.txt".
  for (std::size_t i = narrow.size(); i-- > 0;) {
    char& c = narrow[i];
    if (c == '\\' || c == '/') break;
    if (c == '?' || c == ':' || c == '|' || c == '*' || c == '"' || c == '<' || c == '>') c = 'x';
  }
  return narrow;
}

LONGLONG SecondsSince1970(const FILETIME& time) {
  SYSTEMTIME fields{};
  if (!FileTimeToSystemTime(&time, &fields)) return -1;
  std::tm tm{};
  // The C structure counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  tm.tm_year = fields.wYear - 1900;
  tm.tm_mon = fields.wMonth - 1;
  tm.tm_mday = fields.wDay;
  tm.tm_hour = fields.wHour;
  tm.tm_min = fields.wMinute;
  tm.tm_sec = fields.wSecond;
  tm.tm_isdst = -1;
  return static_cast<LONGLONG>(crt::mktime(&tm));
}

}  // namespace

void btSetFileApi(BOOL wideApi, UINT narrowCodePage) {
  g_wideApi.store(wideApi != FALSE);
  g_narrowCodePage.store(narrowCodePage);
}

// The return value tells only whether the Windows error was a success, not whether a matching code
// was found. Errors without a case of their own give BT_FILE_FAILURE, and code may be null.
BOOL btMapError(DWORD windowsError, BYTE* code) {
  BYTE result = BT_FILE_FAILURE;
  switch (windowsError) {
    case ERROR_SUCCESS:
      result = BT_FILE_OK;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case 108:  // ERROR_DRIVE_LOCKED
      result = BT_FILE_IN_USE;
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      result = BT_FILE_BAD_NAME;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_WRITE_PROTECT:
      result = BT_FILE_ACCESS_DENIED;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
    case 36:  // ERROR_SHARING_BUFFER_EXCEEDED
      result = BT_FILE_TOO_MANY_OPEN;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      result = BT_FILE_NO_SPACE;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      result = BT_FILE_NOT_FOUND;
      break;
    case ERROR_DIR_NOT_EMPTY:
      result = BT_FILE_FOLDER_NOT_EMPTY;
      break;
    default:
      break;
  }
  if (code) *code = result;
  return windowsError == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL btIsFile(LPCWSTR path) {
  // A missing path is neither a file nor a folder, so btIsFile and btIsFolder can both be FALSE.
  const DWORD attributes = AttributesOf(View(path));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL btIsFolder(LPCWSTR path) { return HasAttribute(View(path), FILE_ATTRIBUTE_DIRECTORY); }

BOOL btParentExists(LPCWSTR path) { return ParentHas(path, FILE_ATTRIBUTE_DIRECTORY); }

BOOL btIsHidden(LPCWSTR path) { return HasAttribute(View(path), FILE_ATTRIBUTE_HIDDEN); }

BOOL btIsHiddenPath(LPCWSTR path) {
  // Only the direct parent is looked at; a hidden folder further up does not make the path hidden.
  return ParentHas(path, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN) || btIsHidden(path);
}

BOOL btIsConformanceMode() {
  CfgKey key;
  // Stays 0 when the key cannot be opened, so the mode is off by default. The registry is read on
  // every call, so a change takes effect without a restart.
  DWORD mode = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\BtConfig\\General", KEY_QUERY_VALUE) == ERROR_SUCCESS)
    cfg::ReadDword(key.get(), "ConformanceMode", mode);
  return mode != 0;
}

BOOL btIsParentReadOnly(LPCWSTR path) {
  // Outside conformance mode a read-only parent is ignored, and btIsReadOnly then depends on the
  // item's own attribute alone.
  return btIsConformanceMode() && ParentHas(path, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
}

BOOL btIsReadOnly(LPCWSTR path) {
  return btIsParentReadOnly(path) || HasAttribute(View(path), FILE_ATTRIBUTE_READONLY);
}

BOOL btGetFileInfo(LPCWSTR path, BtFileInfo* info) {
  if (!path || !info) return FALSE;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const BOOL read = g_wideApi.load()
                        ? GetFileAttributesExW(path, GetFileExInfoStandard, &data)
                        : GetFileAttributesExA(Narrow(View(path)).c_str(), GetFileExInfoStandard, &data);
  if (!read) return FALSE;
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->kind = folder ? 0 : 1;
  // The size field has 32 bits. A file of 4 GB or more has a nonzero high part and is reported as
  // 0xFFFFFFFF instead of its low part, which could look like a small file.
  info->size = data.nFileSizeHigh != 0 ? 0xFFFFFFFFu : data.nFileSizeLow;
  info->created = SecondsSince1970(data.ftCreationTime);
  info->written = SecondsSince1970(data.ftLastWriteTime);
  info->accessed = SecondsSince1970(data.ftLastAccessTime);
  // A folder gets 0, a read-only file 1 and any other file 7.
  info->permissions = folder ? 0 : (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 1 : 7;
  return TRUE;
}

FILE* btOpenFile(LPCWSTR path, LPCWSTR mode, BYTE* error) {
  if (!path || !mode) {
    Report(error, BT_FILE_BAD_NAME);
    return nullptr;
  }
  FILE* stream = nullptr;
  if (g_wideApi.load()) {
    stream = crt::_wfopen(path, mode);
  } else {
    const std::string narrowMode = Narrow(View(mode), 3);
    stream = crt::fopen(NarrowFileName(View(path)).c_str(), narrowMode.c_str());
  }
  BYTE code = CodeOfLastError(stream != nullptr);
  // Windows may report an overlong path as simply not found. With more than 260 characters the
  // code is changed, so the caller learns the likelier cause; a shorter missing path keeps
  // BT_FILE_NOT_FOUND.
  if (code == BT_FILE_NOT_FOUND && View(path).size() > kLongPath) code = BT_FILE_PATH_TOO_LONG;
  Report(error, code);
  if (TraceInfoOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "btOpenFile %s (err=%d) - opening %s", stream ? "succeeded" : "failed", code,
                platform::text::Utf16ToAnsi(View(path)).c_str());
  return stream;
}

int btCloseFile(FILE* stream) { return stream ? std::fclose(stream) : 0; }

DWORD btReadFile(void* buffer, DWORD length, FILE* stream) {
  // Done before the stream is checked, so a caller that treats the buffer as text finds an empty
  // string when nothing is read.
  if (buffer && length > 0) static_cast<BYTE*>(buffer)[0] = 0;
  if (!stream || !buffer) return 0;
  return static_cast<DWORD>(std::fread(buffer, 1, length, stream));
}

DWORD btWriteFile(const void* data, DWORD length, FILE* stream) {
  // Returns 0 bytes written for a null stream or null data, which a caller sees as a short write.
  if (!stream || !data) return 0;
  return static_cast<DWORD>(std::fwrite(data, 1, length, stream));
}

int btIsEof(FILE* stream) { return stream ? std::feof(stream) : 0; }

// A null stream gives a nonzero value, so it counts as an error here, while btIsEof and
// btCloseFile answer 0 for it.
int btGetFileError(FILE* stream) { return stream ? std::ferror(stream) : 9; }

namespace {

// Clears a read-only attribute, then runs the removal; the mapped result.
template <class RemoveWide, class RemoveNarrow>
BOOL RemoveItem(LPCWSTR path, BYTE* error, RemoveWide removeWide, RemoveNarrow removeNarrow) {
  if (!path) {
    Report(error, BT_FILE_BAD_NAME);
    return FALSE;
  }
  // Read once, so that the query, the attribute change and the removal all use the same form of
  // the path.
  const bool wide = g_wideApi.load();
  const std::string narrow = wide ? std::string() : Narrow(View(path));
  const DWORD attributes = wide ? GetFileAttributesW(path) : GetFileAttributesA(narrow.c_str());
  // Windows refuses to delete a file marked read-only, so that bit is taken off first and the
  // others are kept. The result of this change is not checked; if it fails, the removal below
  // reports the error.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    if (wide)
      SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    else
      SetFileAttributesA(narrow.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  const bool removed = wide ? removeWide(path) : removeNarrow(narrow.c_str());
  Report(error, CodeOfLastError(removed));
  return removed ? TRUE : FALSE;
}

}  // namespace

BOOL btDeleteFile(LPCWSTR path, BYTE* error) {
  return RemoveItem(
      path, error, [](LPCWSTR p) { return DeleteFileW(p) != FALSE; },
      [](LPCSTR p) { return DeleteFileA(p) != FALSE; });
}

BOOL btRemoveFolder(LPCWSTR path, BYTE* error) {
  // The folder must be empty; otherwise the call fails with BT_FILE_FOLDER_NOT_EMPTY.
  return RemoveItem(
      path, error, [](LPCWSTR p) { return RemoveDirectoryW(p) != FALSE; },
      [](LPCSTR p) { return RemoveDirectoryA(p) != FALSE; });
}

BOOL btCreateFolder(LPCWSTR path, BYTE* error) {
  if (!path) {
    Report(error, BT_FILE_BAD_NAME);
    return FALSE;
  }
  const bool created = g_wideApi.load() ? CreateDirectoryW(path, nullptr) != FALSE
                                        : CreateDirectoryA(Narrow(View(path)).c_str(), nullptr) != FALSE;
  // A folder that already exists is a failure too. Its Windows error has no case in btMapError, so
  // the caller gets BT_FILE_FAILURE.
  Report(error, CodeOfLastError(created));
  return created ? TRUE : FALSE;
}

BOOL btRenameFile(LPCWSTR oldPath, LPCWSTR newPath, BYTE* error) {
  if (!oldPath || !newPath) {
    Report(error, BT_FILE_BAD_NAME);
    return FALSE;
  }
  const bool moved = g_wideApi.load()
                         ? MoveFileW(oldPath, newPath) != FALSE
                         : MoveFileA(Narrow(View(oldPath)).c_str(), Narrow(View(newPath)).c_str()) != FALSE;
  BYTE code = CodeOfLastError(moved);
  // Only the length of the new path is considered, since a rename usually grows too long at the
  // target.
  if (code == BT_FILE_NOT_FOUND && View(newPath).size() > kLongPath) code = BT_FILE_PATH_TOO_LONG;
  Report(error, code);
  if (TraceInfoOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "btRenameFile %s (err=%d)", moved ? "succeeded" : "failed", code);
  return moved ? TRUE : FALSE;
}

}  // namespace tarnwell
