/*
 * Sends fixed-size commands to the installer service over a named pipe without letting the caller
 * wait for ever. The service-control functions fill a request and pass it to BtCallInstallerPipe,
 * which runs the blocking call on a thread of its own and waits for its event with a limit. Caller
 * and thread share one reference-counted PipeCall, so a call that is given up keeps valid buffers
 * until its thread ends. Commands for a bus device first ask whether the device is already there.
 */
#include "tarnwell/config/installer_pipe.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/hosts/outside_exports.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/named_pipes.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr const char* kBusPrefix = "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}";

// A null result means that the command has no device to look for, so it goes to the service
// without a check.
const char* BusDeviceOf(BYTE command) {
  switch (command) {
    case INSTALL_CMD_NDIS: return "\\ZYNDNDIS";
    case INSTALL_CMD_BTAUDIO: return "\\BTAUDIO";
    case INSTALL_CMD_ZYNAUDIO: return "\\ZYNAUDIO";
    case INSTALL_CMD_AV_CONTROL: return "\\HIDAVCONTROL";
    default: return nullptr;
  }
}

// One pipe call, run on a thread of its own so that the caller can stop waiting for it. The
// thread owns what it touches; the caller reads the results only after `done` is set.
struct PipeCall {
  BYTE request[kInstallerRequestSize];
  BYTE reply[kInstallerReplySize] = {};
  DWORD read = 0;
  BOOL ok = FALSE;
  DWORD error = ERROR_SUCCESS;
  // The event stays set once signalled, so a thread that finishes before the caller starts to wait
  // is still noticed.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~PipeCall() {
    if (done) CloseHandle(done);
  }
};

DWORD RunPipeCall(LPVOID parameter) {
  // Takes over the heap-held reference and drops it on return. If the caller has given up by then,
  // this frees the call.
  std::unique_ptr<std::shared_ptr<PipeCall>> held(static_cast<std::shared_ptr<PipeCall>*>(parameter));
  PipeCall& call = **held;
  call.ok = CallNamedPipeA(kInstallerPipeName, call.request, kInstallerRequestSize, call.reply, kInstallerReplySize,
                           &call.read, kInstallerPipeWaitMs);
  // The last error belongs to the thread, so it must be carried across to the caller in the
  // record.
  call.error = GetLastError();
  SetEvent(call.done);
  return 0;
}

// The sizes used are 1 and 6, well within the 79 bytes after the command. The remaining bytes stay
// zero.
BOOL Send(BYTE command, const BYTE* value, std::size_t size) {
  BYTE request[kInstallerRequestSize] = {};
  BYTE reply[kInstallerReplySize] = {};
  request[0] = command;
  std::memcpy(request + 1, value, size);
  return BtCallInstallerPipe(request, sizeof request, reply, sizeof reply);
}

}  // namespace

BOOL BtCallInstallerPipe(const BYTE* request, DWORD requestSize, BYTE* reply, DWORD replySize) {
  if (!request || !reply || requestSize != kInstallerRequestSize || replySize != kInstallerReplySize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto call = std::make_shared<PipeCall>();
  // The request is copied because the thread may still use it after the caller has timed out and
  // returned.
  std::memcpy(call->request, request, kInstallerRequestSize);
  BOOL ok = FALSE;
  // This error stands when the event or the thread can't be created.
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  auto* parameter = new std::shared_ptr<PipeCall>(call);
  HANDLE thread = call->done ? CreateThread(nullptr, 0, RunPipeCall, parameter, 0, nullptr) : nullptr;
  if (!thread) {
    // No thread took over the reference, so it is released here.
    delete parameter;
  } else {
    CloseHandle(thread);
    // The limit is 10000 + 30000 = 40000 ms. The reply is copied out only on success and is
    // otherwise left untouched.
    if (WaitForSingleObject(call->done, kInstallerPipeWaitMs + kInstallerReplyWaitMs) == WAIT_OBJECT_0) {
      ok = call->ok;
      error = call->error;
      if (ok) std::memcpy(reply, call->reply, kInstallerReplySize);
    } else {
      error = ERROR_SEM_TIMEOUT;
    }
  }
  if (!ok) {
    if (TraceErrorOn(TRACE_MODULE_BTCOM))
      TracePrintf(TRACE_TYPE_ERROR, "BtCallInstallerPipe: command %u failed, error %lu\n", request[0],
                  static_cast<unsigned long>(error));
  }
  // Set after the trace output, which could change the last error.
  SetLastError(ok ? ERROR_SUCCESS : error);
  return ok;
}

BOOL TavishServiceControl(BYTE command, BYTE value) {
  if (const char* device = BusDeviceOf(command); device && BtIsBusDeviceInstalled(device)) return TRUE;
  return Send(command, &value, 1);
}

BOOL TavishServiceControlAddr(BYTE command, const BD_ADDR address) { return Send(command, address, 6); }

BOOL BtIsBusDeviceInstalled(const char* suffix) {
  if (!suffix) return FALSE;
  HMODULE marlow = LoadLibraryA("MARLOW.DLL");
  if (!marlow) return FALSE;
  auto installed = reinterpret_cast<platform::hosts::MarlowIsDeviceInstalled>(
      GetProcAddress(marlow, "Marlow_IsDeviceInstalled"));
  const std::string id = std::string(kBusPrefix) + suffix;
  BOOL answer = installed ? installed(id.c_str()) : FALSE;
  // The library is released only after the call, because the function pointer is valid only while
  // it is loaded.
  FreeLibrary(marlow);
  return answer ? TRUE : FALSE;
}

}  // namespace tarnwell
