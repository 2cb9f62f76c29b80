// Named pipes between the processes of a machine: "\\.\pipe\name", names compared without case.
//
// A server makes instances with CreateNamedPipe and serves one client on each (ConnectNamedPipe,
// ReadFile, WriteFile, DisconnectNamedPipe). A client opens a free instance with CreateFile (or
// CallNamedPipe, which writes one message and reads the answer). As on Windows:
//   - an instance is free from its creation (a client may connect before ConnectNamedPipe, which
//     then fails with ERROR_PIPE_CONNECTED) and again after DisconnectNamedPipe and a new
//     ConnectNamedPipe;
//   - opening a pipe that has no instance fails at once with ERROR_FILE_NOT_FOUND, one whose
//     instances are all taken with ERROR_PIPE_BUSY; WaitNamedPipe waits for a free instance
//     (ERROR_SEM_TIMEOUT when none frees up in time, ERROR_FILE_NOT_FOUND at once when the pipe
//     does not exist);
//   - a message pipe keeps each write as one message; a read in message mode with a buffer too
//     small for the message returns what fits with ERROR_MORE_DATA, and the rest is read next;
//   - a read on an end whose other end has gone fails with ERROR_BROKEN_PIPE, a write with
//     ERROR_NO_DATA.
// Pipes connect the processes of one account only: a client refuses a server of another account
// (ERROR_ACCESS_DENIED) and a server closes a client of another account at once.
// Every instance of one pipe belongs to one process (the first to create the name); another
// process creating the same name gets ERROR_ACCESS_DENIED. A process that ends closes its
// instances, so its pipes disappear with it. Overlapped I/O is not offered.
#pragma once

#include <memory>
#include <string_view>

#include "platform/base/types.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/overlapped_io.h"

// Pipe errors beyond platform/base/errors.h.
inline constexpr DWORD ERROR_BAD_PIPE = 230;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD ERROR_PIPE_CONNECTED = 535;
inline constexpr DWORD ERROR_PIPE_LISTENING = 536;

inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
inline constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;

inline constexpr DWORD PIPE_TYPE_BYTE = 0x0;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x4;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x0;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;
inline constexpr DWORD PIPE_WAIT = 0x0;
inline constexpr DWORD PIPE_NOWAIT = 0x1;
inline constexpr DWORD PIPE_ACCEPT_REMOTE_CLIENTS = 0x0;
inline constexpr DWORD PIPE_REJECT_REMOTE_CLIENTS = 0x8;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;

inline constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
inline constexpr DWORD NMPWAIT_NOWAIT = 0x00000001;
inline constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;


HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);
// Waits (without limit) until a client has opened the instance. Overlapped waits are not offered.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
// Ends the instance's connection; the client's next read fails with ERROR_BROKEN_PIPE. An
// instance that has no client fails with ERROR_PIPE_LISTENING and stays free.
BOOL DisconnectNamedPipe(HANDLE pipe);

// NMPWAIT_USE_DEFAULT_WAIT waits as long as the server's default time-out (50 ms when it gave 0).
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut);
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut);
// Only the read mode can be changed (PIPE_NOWAIT is refused); collection values are ignored.
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount, LPDWORD collectDataTimeout);
// Writes one message and reads the answer; the handle must be in message read mode.
BOOL TransactNamedPipe(HANDLE pipe, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize, LPDWORD read,
                       LPOVERLAPPED overlapped);
// Opens the pipe (waiting up to timeOut for a free instance when all are taken), sets message
// read mode, transacts one message and closes.
BOOL CallNamedPipeA(LPCSTR name, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize, LPDWORD read,
                    DWORD timeOut);
BOOL CallNamedPipeW(LPCWSTR name, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize, LPDWORD read,
                    DWORD timeOut);

namespace platform::kernel {

class StreamObject;

// The client side of CreateFile on "\\.\pipe\name" (name given without the prefix).
std::shared_ptr<StreamObject> OpenPipeClient(std::u16string_view name, DWORD access);

}  // namespace platform::kernel
