// CreateFile and the calls on file handles.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/api_text.h"
#include "platform/files/attributes.h"
#include "platform/files/file_calls.h"
#include "platform/files/file_object.h"
#include "platform/files/files.h"
#include "platform/files/host_errors.h"
#include "platform/files/host_io.h"
#include "platform/kernel/stream_objects.h"

namespace {

using namespace platform::files;
using platform::kernel::LookupHandleAs;

constexpr DWORD kReadData = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteData = FILE_WRITE_DATA | FILE_APPEND_DATA;

HANDLE Create(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (platform::kernel::IsDevicePath(path))
    return platform::kernel::OpenDevicePath(path, access, (flags & FILE_FLAG_OVERLAPPED) != 0);
  bool existed = false;
  auto object = OpenFileObject(path, access, share, disposition, flags, &existed);
  if (!object) return INVALID_HANDLE_VALUE;
  HANDLE handle = platform::kernel::InsertHandle(std::move(object));
  if (!handle) return INVALID_HANDLE_VALUE;
  bool reportsExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// The file behind a handle, with the rights a call needs; null with the last error set.
std::shared_ptr<FileObject> FileFor(HANDLE handle, DWORD neededRights) {
  auto file = LookupHandleAs<FileObject>(handle);
  if (!file) return nullptr;
  if (neededRights && !(file->access() & neededRights)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

bool Seek(FileObject& file, LONGLONG distance, DWORD method, LONGLONG* position) {
  LONGLONG base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(file.fd(), 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    if (fstat(file.fd(), &st) != 0) return Fail(WinErrorFromErrno(errno));
    base = st.st_size;
  } else if (method != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (base < 0) return Fail(WinErrorFromErrno(errno));
  LONGLONG target = 0;
  if (__builtin_add_overflow(base, distance, &target) || target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (lseek(file.fd(), target, SEEK_SET) < 0) return Fail(WinErrorFromErrno(errno));
  *position = target;
  return true;
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  return Create(FromAnsi(fileName), desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  return Create(FromWide(fileName), desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  if (auto stream = platform::kernel::LookupStream(handle)) {
    if (stream->overlapped())
      return platform::kernel::RunOverlapped(stream, platform::kernel::IoKind::kRead, 0, nullptr, 0, buffer, toRead,
                                             read, overlapped);
    if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
    return stream->Read(buffer, toRead, read);
  }
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  auto file = FileFor(handle, kReadData);
  if (!file) return FALSE;
  if (file->directory()) return Fail(ERROR_INVALID_FUNCTION);
  std::lock_guard<std::mutex> guard(file->lock());
  DWORD done = 0;
  while (done < toRead) {
    ssize_t n = ReadSome(file->fd(), static_cast<char*>(buffer) + done, toRead - done);
    if (n < 0) {
      if (read) *read = done;
      return Fail(WinErrorFromErrno(errno));
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  if (auto stream = platform::kernel::LookupStream(handle)) {
    if (stream->overlapped())
      return platform::kernel::RunOverlapped(stream, platform::kernel::IoKind::kWrite, 0, buffer, toWrite, nullptr, 0,
                                             written, overlapped);
    if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
    return stream->Write(buffer, toWrite, written);
  }
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  auto file = FileFor(handle, kWriteData);
  if (!file) return FALSE;
  if (file->directory()) return Fail(ERROR_INVALID_FUNCTION);
  std::lock_guard<std::mutex> guard(file->lock());
  std::size_t done = 0;
  bool ok = WriteAll(file->fd(), buffer, toWrite, &done);
  if (done) file->MarkWritten();
  if (written) *written = static_cast<DWORD>(done);
  return ok ? TRUE : Fail(WinErrorFromErrno(errno));
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  auto file = FileFor(handle, 0);
  if (!file) return INVALID_SET_FILE_POINTER;
  LONGLONG move = distanceHigh ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                       static_cast<DWORD>(distance))
                               : distance;
  std::lock_guard<std::mutex> guard(file->lock());
  LONGLONG before = lseek(file->fd(), 0, SEEK_CUR);
  LONGLONG position = 0;
  if (!Seek(*file, move, method, &position)) return INVALID_SET_FILE_POINTER;
  if (!distanceHigh && position > 0xFFFFFFFELL) {
    lseek(file->fd(), before, SEEK_SET);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(position >> 32);
  DWORD low = static_cast<DWORD>(position);
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  auto file = FileFor(handle, 0);
  if (!file) return FALSE;
  std::lock_guard<std::mutex> guard(file->lock());
  LONGLONG position = 0;
  if (!Seek(*file, distance.QuadPart, method, &position)) return FALSE;
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = FileFor(handle, FILE_WRITE_DATA);
  if (!file) return FALSE;
  std::lock_guard<std::mutex> guard(file->lock());
  off_t position = lseek(file->fd(), 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd(), position) != 0) return Fail(WinErrorFromErrno(errno));
  file->MarkWritten();
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD high) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (high) *high = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
  DWORD low = static_cast<DWORD>(size.QuadPart);
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  auto file = FileFor(handle, 0);
  if (!file) return FALSE;
  struct stat st;
  if (fstat(file->fd(), &st) != 0) return Fail(WinErrorFromErrno(errno));
  if (size) size->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  if (auto stream = platform::kernel::LookupStream(handle)) return stream->Flush();
  auto file = FileFor(handle, kWriteData);
  if (!file) return FALSE;
  if (fsync(file->fd()) != 0) return Fail(WinErrorFromErrno(errno));
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  auto file = FileFor(handle, 0);
  if (!file) return FALSE;
  FileState state;
  if (DWORD err = ReadFileState(file->fd(), &state); err != ERROR_SUCCESS) return Fail(err);
  if (creation) *creation = state.creation;
  if (lastAccess) *lastAccess = state.lastAccess;
  if (lastWrite) *lastWrite = state.lastWrite;
  return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  auto file = FileFor(handle, FILE_WRITE_ATTRIBUTES);
  if (!file) return FALSE;
  if (DWORD err = WriteTimes(file->fd(), creation, lastAccess, lastWrite); err != ERROR_SUCCESS) return Fail(err);
  return TRUE;
}
