// crt::fopen and crt::_wfopen: a FILE* over a file opened as CreateFile opens it; _fileno.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/errors.h"
#include "platform/files/api_text.h"
#include "platform/files/crt_files.h"
#include "platform/files/crt_stream_table.h"
#include "platform/files/file_object.h"
#include "platform/files/files.h"
#include "platform/files/host_io.h"

namespace {

using platform::files::FileObject;
using platform::files::ReadSome;
using platform::files::WriteAll;

// What a mode string asks for, on both sides: access and disposition go to OpenFileObject,
// hostMode to fopencookie. hostMode carries no "b", since translation is done in StreamRead and
// StreamWrite.
struct Mode {
  DWORD access = 0;
  DWORD disposition = 0;
  bool text = true;
  const char* hostMode = "r";
};

// Takes the first letter as the kind and the rest as flags, up to a comma; what follows the comma
// is not looked at. Of "b" and "t" the later wins. "w+bx" gives read and write access, CREATE_NEW,
// binary and "w+". On false, out may be partly filled.
bool ParseMode(std::u16string_view mode, Mode* out) {
  if (mode.empty()) return false;
  char16_t kind = mode[0];
  bool plus = false, exclusive = false;
  std::size_t i = 1;
  for (; i < mode.size() && mode[i] != u','; ++i) {
    switch (mode[i]) {
      case u'+': plus = true; break;
      case u'b': out->text = false; break;
      case u't': out->text = true; break;
      case u'x': exclusive = true; break;
      case u'c': case u'n': case u'N': case u'S': case u'R': case u'T': case u'D': case u' ': break;
      default: return false;
    }
  }
  switch (kind) {
    case u'r':
      if (exclusive) return false;
      out->access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
      out->disposition = OPEN_EXISTING;
      out->hostMode = plus ? "r+" : "r";
      return true;
    case u'w':
      out->access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
      out->disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
      out->hostMode = plus ? "w+" : "w";
      return true;
    case u'a':
      if (exclusive) return false;
      // FILE_APPEND_DATA without GENERIC_WRITE asks for writing at the end only; OPEN_ALWAYS
      // creates a missing file and keeps the content of an existing one.
      out->access = (plus ? GENERIC_READ : 0) | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES;
      out->disposition = OPEN_ALWAYS;
      out->hostMode = plus ? "a+" : "a";
      return true;
    default:
      return false;
  }
}

// The stream's own state: the open file and, for text streams, the end of input at a Ctrl-Z.
struct Stream {
  std::shared_ptr<FileObject> file;
  bool text;
  bool endOfText = false;
  FILE* stream = nullptr;
};

// The open streams, for _fileno and _fstat.
struct StreamTable {
  std::mutex lock;
  std::map<FILE*, std::shared_ptr<FileObject>> files;
};

StreamTable& Streams() {
  // Not deleted at exit either, so a stream closed that late still finds the table and its lock.
  static StreamTable* table = new StreamTable;  // lives for the process
  return *table;
}

ssize_t StreamRead(void* cookie, char* buf, std::size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  int fd = s->file->fd();
  if (!s->text) return ReadSome(fd, buf, size);
  if (s->endOfText) return 0;
  ssize_t n = ReadSome(fd, buf, size);
  if (n <= 0) return n;
  // Translation happens in place: out never passes i, so no byte is overwritten before it is
  // looked at.
  std::size_t out = 0;
  for (ssize_t i = 0; i < n; ++i) {
    char c = buf[i];
    if (c == 0x1A) {  // Ctrl-Z: the end of a text file
      s->endOfText = true;
      // Steps back onto the Ctrl-Z itself: with 10 bytes read and the mark at index 4, the move is
      // -6. From then on reads give 0 until StreamSeek clears endOfText.
      lseek(fd, i - n, SEEK_CUR);
      break;
    }
    if (c == '\r') {
      char next = 0;
      // A '\r' at the end of the block needs one more byte from the file to tell "\r\n" from a
      // lone '\r', which is kept. That byte is given back for the next read.
      if (i + 1 < n) {
        next = buf[i + 1];
      } else if (ReadSome(fd, &next, 1) == 1) {
        lseek(fd, -1, SEEK_CUR);
      }
      if (next == '\n') continue;  // the '\n' that follows is kept
    }
    buf[out++] = c;
  }
  return static_cast<ssize_t>(out);
}

ssize_t StreamWrite(void* cookie, const char* buf, std::size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  int fd = s->file->fd();
  s->file->MarkWritten();
  if (!s->text) return WriteAll(fd, buf, size) ? static_cast<ssize_t>(size) : -1;
  std::string out;
  out.reserve(size + size / 8);
  for (std::size_t i = 0; i < size; ++i) {
    if (buf[i] == '\n') out += '\r';
    out += buf[i];
  }
  // Reports the caller's bytes, not the longer translated count: stdio expects no more than size
  // back.
  return WriteAll(fd, out.data(), out.size()) ? static_cast<ssize_t>(size) : -1;
}

int StreamSeek(void* cookie, off64_t* position, int whence) {
  auto* s = static_cast<Stream*>(cookie);
  off64_t at = lseek64(s->file->fd(), *position, whence);
  if (at < 0) return -1;
  s->endOfText = false;
  *position = at;
  return 0;
}

// Runs from fclose. The table entry and the Stream each hold a reference to the file, so both must
// go before it can be released.
int StreamClose(void* cookie) {
  auto* s = static_cast<Stream*>(cookie);
  {
    auto& table = Streams();
    std::lock_guard<std::mutex> guard(table.lock);
    table.files.erase(s->stream);
  }
  delete s;
  return 0;
}

FILE* Open(const std::u16string& path, std::u16string_view modeText) {
  Mode mode;
  if (!ParseMode(modeText, &mode)) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  bool existed = false;
  auto file = platform::files::OpenFileObject(path, mode.access, kShare, mode.disposition, FILE_ATTRIBUTE_NORMAL, &existed);
  // Windows refuses CREATE_ALWAYS on an existing hidden or system file when the call does not name
  // those attributes; truncating the existing file avoids that. A read-only file fails again here
  // and ends as EACCES.
  if (!file && mode.disposition == CREATE_ALWAYS && GetLastError() == ERROR_ACCESS_DENIED && existed)
    file = platform::files::OpenFileObject(path, mode.access, kShare, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, &existed);
  if (!file) {
    errno = crt::ErrnoFromWinError(GetLastError());
    return nullptr;
  }
  if (file->directory()) {
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* stream = new Stream{file, mode.text};
  FILE* f = fopencookie(stream, mode.hostMode, cookie_io_functions_t{StreamRead, StreamWrite, StreamSeek, StreamClose});
  if (!f) {
    delete stream;
    errno = ENOMEM;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // StreamClose erases the table entry by this key, so it is set before the stream is entered.
  stream->stream = f;
  try {
    auto& table = Streams();
    std::lock_guard<std::mutex> guard(table.lock);
    table.files[f] = std::move(file);
  } catch (...) {
    // The guard was released on leaving the try block; were it still held, StreamClose would lock
    // the same mutex again and hang.
    std::fclose(f);  // frees the stream's record too
    throw;
  }
  SetLastError(ERROR_SUCCESS);
  return f;
}

}  // namespace

namespace platform::files {

// Searches by value, as the table is keyed by stream. The caller gets a shared reference that
// stays valid after the lock is released.
std::shared_ptr<FileObject> StreamFileOfDescriptor(int fd) {
  auto& table = Streams();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const auto& [stream, file] : table.files)
    if (file->fd() == fd) return file;
  return nullptr;
}

}  // namespace platform::files

namespace crt {

int _fileno(FILE* stream) {
  auto& table = Streams();
  std::lock_guard<std::mutex> guard(table.lock);
  // The host's fileno cannot serve here: a fopencookie stream has no host descriptor.
  const auto found = table.files.find(stream);
  if (found == table.files.end()) {
    errno = EINVAL;
    return -1;
  }
  return found->second->fd();
}

FILE* fopen(const char* path, const char* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return Open(platform::files::FromAnsi(path), platform::files::FromAnsi(mode));
}

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return Open(platform::files::FromWide(path), platform::files::FromWide(mode));
}

}  // namespace crt
