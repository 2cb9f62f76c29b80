// A stand-in of the maker's installer service: it serves the pipe
// "\\.\pipe\142CDF96-10CC-483c-A516-3E9057526912" with 80-byte requests (byte 0 the command,
// then a one-byte value or a 6-byte address) and 400-byte replies (the first 32 bits, little-
// endian: 1 when the request was carried out, 0 otherwise; the rest zero), carries out each
// command on the machine's device list and records it, one line per request, in
// <machine root>/hosts/installer/requests.log ("<command> <value> <address>").
//
//   159  adds two virtual COM ports (the first free numbers from COM3), each with a pty
//   171  marks port <value> private          173  clears the mark
//   161  adds the radio's modem on a new private port      165  the same for the fax modem
//   163, 168, 167, 177, 180, 155, 156  add the bus devices LANACCESS, ZYNDNDIS, BTAUDIO,
//        ZYNAUDIO, HIDAVCONTROL, HIDKEYBOARD and HIDMOUSE
//   174  removes the HID device of <address>
//   187, 189  are recorded only; any other command is recorded and refused
//
// Hosted in a process (a test, or the installer_service program), it holds the ptys of the ports
// it added for as long as it runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/types.h"

namespace platform::hosts {

inline constexpr const char* kInstallerPipe = "\\\\.\\pipe\\142CDF96-10CC-483c-A516-3E9057526912";
inline constexpr DWORD kInstallerRequestSize = 80;
inline constexpr DWORD kInstallerReplySize = 400;

// The installer program's Windows path (a registered program; it runs until it is ended).
inline constexpr const char16_t* kInstallerProgram = u"C:\\Windows\\System32\\BtInstallSvc.exe";

// Carries out one request and returns the reply (both byte-exact). For the service and tests.
std::array<std::uint8_t, kInstallerReplySize> HandleInstallerRequest(const std::uint8_t* request, DWORD size);

class InstallerService {
 public:
  // Serves the pipe on `instances` threads until Stop or destruction. Check running().
  explicit InstallerService(int instances = 2);
  ~InstallerService();
  InstallerService(const InstallerService&) = delete;
  InstallerService& operator=(const InstallerService&) = delete;

  bool running() const { return running_; }
  void Stop();

 private:
  void Serve(HANDLE pipe);

  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> finished_{0};
  bool running_ = false;
  std::vector<HANDLE> pipes_;
  std::vector<std::thread> threads_;
};

// The requests recorded on this machine, one line each.
std::vector<std::string> InstallerLog();
std::filesystem::path InstallerLogPath();

// Starts the installer program of the machine when its pipe does not exist and waits (up to
// timeoutMs) until it serves. The program must be registered (RegisterInstallerProgram).
bool EnsureInstallerService(DWORD timeoutMs);
bool RegisterInstallerProgram(const std::filesystem::path& hostProgram);

}  // namespace platform::hosts
