// For tests that run the server program: the machine's registration of the program, its status
// values, starting it with a command line and waiting for it to end.
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"

namespace tarnwell::testing {

inline constexpr char16_t kServerPath[] = u"C:\\Program Files\\Corvane\\Tarnwell\\Tarnwell.exe";
inline constexpr DWORD kPatienceMs = 30000;

// Registers the host program at the server's path and makes the user's status key.
bool PrepareServerMachine(const char* hostProgram);

// The radio that the machine's programs find: none (the stack driver absent and no Windows radio
// library), the maker's stack driver (a new machine's radio), or the Windows radio stack alone.
enum class MachineRadio { kNone, kOwnStack, kWindowsStack };
bool SetMachineRadio(MachineRadio radio);

// "ServerStatus" or "ServerId" of the user's General key; nullopt when absent.
std::optional<DWORD> StatusValue(const char* name);
// Waits (real clock) until "ServerStatus" reads the value; false after the patience.
bool WaitForStatus(DWORD status);
// Waits (real clock) until "ServerId" names a process: its id, or 0 after the patience.
DWORD WaitForServerId();

// Starts the server with the arguments after its path; the process handle, or null.
HANDLE StartServer(const std::u16string& arguments, DWORD* processId = nullptr);
// Waits for the process to end and closes the handle: its exit code, or STILL_ACTIVE.
DWORD WaitForEnd(HANDLE process, DWORD patienceMs = kPatienceMs);

// Whether the key exists under HKEY_CLASSES_ROOT.
bool ClassesKeyExists(const char* path);
// A text value of a key under HKEY_CLASSES_ROOT (the default value for a null name).
std::optional<std::string> ClassesText(const char* path, const char* name);

}  // namespace tarnwell::testing
