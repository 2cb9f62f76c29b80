// The client side of named pipes: CreateFile on "\\.\pipe\name" (through the device namespace),
// WaitNamedPipe, SetNamedPipeHandleState, TransactNamedPipe and CallNamedPipe.
#include <unistd.h>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/kernel/named_pipes.h"
#include "platform/kernel/pipe_channel.h"

namespace platform::kernel {

std::shared_ptr<StreamObject> OpenPipeClient(std::u16string_view name, DWORD access) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  pipes::Answer answer;
  DWORD error = ERROR_SUCCESS;
  int fd = pipes::Hello(name, pipes::kHelloConnect, &answer, &error);
  if (fd < 0) {
    SetLastError(error);
    return nullptr;
  }
  return std::make_shared<pipes::PipeEnd>(fd, answer.messageType, (access & pipes::kReadRights) != 0,
                                          (access & pipes::kWriteRights) != 0);
}

}  // namespace platform::kernel

namespace {

using platform::kernel::pipes::PipeEnd;

// Waits for a free instance of the pipe: true when one is free, else false with the last error.
bool WaitFree(const std::u16string& name, DWORD timeOut) {
  std::uint64_t deadline = 0;
  bool first = true;
  for (;;) {
    platform::kernel::pipes::Answer answer;
    DWORD error = ERROR_SUCCESS;
    int fd = platform::kernel::pipes::Hello(name, platform::kernel::pipes::kHelloProbe, &answer, &error);
    if (fd < 0) {
      SetLastError(error);
      return false;
    }
    close(fd);
    if (answer.free) return true;
    if (first) {
      first = false;
      DWORD limit = timeOut;
      if (timeOut == NMPWAIT_USE_DEFAULT_WAIT)
        limit = answer.defaultTimeOut ? answer.defaultTimeOut : platform::kernel::pipes::kDefaultWaitMs;
      if (timeOut == NMPWAIT_NOWAIT) limit = 0;
      deadline = platform::clock::DeadlineAfter(limit);
    }
    DWORD left = platform::clock::RemainingMs(deadline);
    if (left == 0) {
      SetLastError(ERROR_SEM_TIMEOUT);
      return false;
    }
    Sleep(std::min<DWORD>(left, 10));
  }
}

BOOL WaitByPath(const std::u16string& path, DWORD timeOut) {
  std::u16string name;
  if (!platform::kernel::pipes::PipeNameOf(path, &name) || name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  return WaitFree(name, timeOut) ? TRUE : FALSE;
}

BOOL CallByPath(const std::u16string& path, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read,
                DWORD timeOut) {
  if (read) *read = 0;
  std::u16string name;
  if (!platform::kernel::pipes::PipeNameOf(path, &name) || name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    pipe = platform::kernel::OpenDevicePath(path, platform::kernel::pipes::kReadRights |
                                                      platform::kernel::pipes::kWriteRights);
    if (pipe != INVALID_HANDLE_VALUE) break;
    if (GetLastError() != ERROR_PIPE_BUSY || timeOut == NMPWAIT_NOWAIT) return FALSE;
    if (!WaitFree(name, timeOut)) return FALSE;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  BOOL ok = SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) &&
            TransactNamedPipe(pipe, in, inSize, out, outSize, read, nullptr);
  DWORD error = GetLastError();
  CloseHandle(pipe);
  SetLastError(ok ? ERROR_SUCCESS : error);
  return ok;
}

std::shared_ptr<PipeEnd> PipeOf(HANDLE handle) { return platform::kernel::LookupHandleAs<PipeEnd>(handle); }

}  // namespace

BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut) {
  return WaitByPath(platform::text::AnsiToUtf16(name ? name : ""), timeOut);
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut) { return WaitByPath(platform::text::FromWide(name), timeOut); }

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD, LPDWORD) {
  auto end = PipeOf(pipe);
  if (!end) return FALSE;
  if (!mode) return TRUE;
  if (*mode & PIPE_NOWAIT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const bool message = (*mode & PIPE_READMODE_MESSAGE) != 0;
  if (message && !end->messageType()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  end->SetMessageRead(message);
  return TRUE;
}

BOOL TransactNamedPipe(HANDLE pipe, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read,
                       LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto end = PipeOf(pipe);
  if (!end) return FALSE;
  if (!end->messageRead()) {
    SetLastError(ERROR_BAD_PIPE);
    return FALSE;
  }
  DWORD written = 0;
  if (!end->Write(in, inSize, &written)) return FALSE;
  return end->Read(out, outSize, read);
}

BOOL CallNamedPipeA(LPCSTR name, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read, DWORD timeOut) {
  return CallByPath(platform::text::AnsiToUtf16(name ? name : ""), in, inSize, out, outSize, read, timeOut);
}

BOOL CallNamedPipeW(LPCWSTR name, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read, DWORD timeOut) {
  return CallByPath(platform::text::FromWide(name), in, inSize, out, outSize, read, timeOut);
}
