#include "platform/hosts/installer_service.h"

#include <cstdio>
#include <mutex>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/base/text_lines.h"
#include "platform/devices/port_ptys.h"
#include "platform/devices/ports.h"
#include "platform/files/files.h"
#include "platform/hosts/my_computer_classes.h"
#include "platform/kernel/named_pipes.h"
#include "platform/processes/process_calls.h"
#include "platform/processes/program_registry.h"

namespace platform::hosts {

namespace {

using platform::devices::DeviceAddress;

std::mutex& LogLock() {
  static std::mutex* lock = new std::mutex;  // lives for the process
  return *lock;
}

void Record(const std::uint8_t* request, DWORD size) {
  char line[64];
  if (size == kInstallerRequestSize)
    std::snprintf(line, sizeof line, "%u %u %02x%02x%02x%02x%02x%02x", request[0], request[1], request[1], request[2],
                  request[3], request[4], request[5], request[6]);
  else
    std::snprintf(line, sizeof line, "bad-size %u", size);
  std::lock_guard<std::mutex> guard(LogLock());
  AppendTextLine(InstallerLogPath(), line);
}

bool AddPorts(int count) {
  for (int i = 0; i < count; ++i) {
    int port = platform::devices::NextFreeComPort(3);
    if (port == 0 || platform::devices::AddDuridododComPort(port) != ERROR_SUCCESS) return false;
    platform::devices::OpenPortPty(port);
  }
  return true;
}

bool AddModem(const std::string& description) {
  for (const auto& modem : platform::devices::Modems())
    if (modem.description == description) return true;
  int port = platform::devices::NextFreeComPort(3);
  if (port == 0 || platform::devices::AddDuridododComPort(port) != ERROR_SUCCESS) return false;
  platform::devices::OpenPortPty(port);
  return platform::devices::SetPortPrivate(port, true) == ERROR_SUCCESS &&
         platform::devices::AddModem(description, port) == ERROR_SUCCESS;
}

bool Carry(const std::uint8_t* request) {
  using namespace platform::devices;
  const int value = request[1];
  switch (request[0]) {
    case 159: return AddPorts(2);
    case 171: return SetPortPrivate(value, true) == ERROR_SUCCESS;
    case 173: return SetPortPrivate(value, false) == ERROR_SUCCESS;
    case 161: return AddModem("Duridodod Modem");
    case 165: return AddModem("Duridodod Fax Modem");
    case 163: return AddBusDevice("LANACCESS") == ERROR_SUCCESS;
    case 168: return AddBusDevice("ZYNDNDIS") == ERROR_SUCCESS;
    case 167: return AddBusDevice("BTAUDIO") == ERROR_SUCCESS;
    case 177: return AddBusDevice("ZYNAUDIO") == ERROR_SUCCESS;
    case 180: return AddBusDevice("HIDAVCONTROL") == ERROR_SUCCESS;
    case 155: return AddBusDevice("HIDKEYBOARD") == ERROR_SUCCESS;
    case 156: return AddBusDevice("HIDMOUSE") == ERROR_SUCCESS;
    case 174: {
      DeviceAddress address;
      std::copy(request + 1, request + 7, address.begin());
      return RemoveHidDevice(address) == ERROR_SUCCESS;
    }
    case 187: return UpdateDeviceClassList();
    case 189: return true;
    default: return false;
  }
}

}  // namespace

std::array<std::uint8_t, kInstallerReplySize> HandleInstallerRequest(const std::uint8_t* request, DWORD size) {
  std::array<std::uint8_t, kInstallerReplySize> reply{};
  Record(request, size);
  const bool done = size == kInstallerRequestSize && Carry(request);
  platform::bytes::StoreU32Le(reply.data(), done ? 1 : 0);
  return reply;
}

std::filesystem::path InstallerLogPath() { return platform::MachineRoot() / "hosts" / "installer" / "requests.log"; }

std::vector<std::string> InstallerLog() {
  std::lock_guard<std::mutex> guard(LogLock());
  return ReadTextLines(InstallerLogPath());
}

InstallerService::InstallerService(int instances) {
  for (int i = 0; i < instances; ++i) {
    HANDLE pipe = CreateNamedPipeA(kInstallerPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                   static_cast<DWORD>(instances), kInstallerReplySize, kInstallerRequestSize, 0,
                                   nullptr);
    if (pipe == INVALID_HANDLE_VALUE) break;
    pipes_.push_back(pipe);
  }
  running_ = !pipes_.empty() && pipes_.size() == static_cast<std::size_t>(instances);
  for (HANDLE pipe : pipes_) threads_.emplace_back([this, pipe] { Serve(pipe); });
}

InstallerService::~InstallerService() { Stop(); }

void InstallerService::Serve(HANDLE pipe) {
  platform::clock::ScopedEnrolment enrolled;
  while (!stopping_) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
    if (stopping_) break;
    std::uint8_t request[kInstallerRequestSize + 1];
    DWORD read = 0;
    // A request longer than 80 bytes reads as a short message with more data: refused whole.
    while (true) {
      BOOL ok = ReadFile(pipe, request, sizeof request, &read, nullptr);
      if (!ok && GetLastError() == ERROR_MORE_DATA) {
        std::uint8_t rest[256];
        DWORD more = 0;
        while (!ReadFile(pipe, rest, sizeof rest, &more, nullptr) && GetLastError() == ERROR_MORE_DATA) {
        }
        read = sizeof request;
      } else if (!ok) {
        break;
      }
      auto reply = HandleInstallerRequest(request, read);
      DWORD written = 0;
      if (!WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr)) break;
    }
    DisconnectNamedPipe(pipe);
  }
  ++finished_;
}

void InstallerService::Stop() {
  if (stopping_.exchange(true)) return;
  // End the clients' connections, and wake each thread waiting for a client with a connection of
  // our own, until every thread has seen the stop.
  for (HANDLE pipe : pipes_) DisconnectNamedPipe(pipe);
  std::vector<HANDLE> wakers;
  while (finished_ < threads_.size()) {
    HANDLE h = CreateFileA(kInstallerPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) wakers.push_back(h);
    else Sleep(5);
  }
  for (auto& thread : threads_) thread.join();
  for (HANDLE h : wakers) CloseHandle(h);
  for (HANDLE pipe : pipes_) CloseHandle(pipe);
  pipes_.clear();
  threads_.clear();
  platform::devices::CloseAllPortPtys();
}

bool RegisterInstallerProgram(const std::filesystem::path& hostProgram) {
  return platform::processes::RegisterProgram(kInstallerProgram, hostProgram);
}

bool EnsureInstallerService(DWORD timeoutMs) {
  if (WaitNamedPipeA(kInstallerPipe, NMPWAIT_NOWAIT) || GetLastError() != ERROR_FILE_NOT_FOUND) return true;
  std::u16string line = u"\"" + std::u16string(kInstallerProgram) + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  CloseHandle(info.hThread);
  const std::uint64_t deadline = platform::clock::DeadlineAfter(timeoutMs);
  bool up = false;
  while (!up) {
    up = WaitNamedPipeA(kInstallerPipe, NMPWAIT_NOWAIT) || GetLastError() != ERROR_FILE_NOT_FOUND;
    if (up || WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0) break;
    DWORD left = platform::clock::RemainingMs(deadline);
    if (left == 0) break;
    Sleep(std::min<DWORD>(left, 10));
  }
  CloseHandle(info.hProcess);
  return up;
}

}  // namespace platform::hosts
