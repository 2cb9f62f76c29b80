// The machine root: the folder that holds one simulated PC (registry.db, desktop.db, drive_c/,
// the spool and the sockets of its services). PLATFORM_ROOT names it; without it a default under
// the user's state folder is used. The folder is created on first use.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace platform {

const std::filesystem::path& MachineRoot();

// A folder of this suite's own in the user's state folder: "tarnwell/<name>" under
// $XDG_STATE_HOME, else under ~/.local/state; "tarnwell-<name>" in the temporary folder when
// neither is known. Not created here.
std::filesystem::path StateFolder(std::string_view name);

// Points this process at another machine root (tests) and tells every subsystem that caches
// something of the machine (an open registry database, say) to drop it.
void SetMachineRoot(const std::filesystem::path& root);

// Subsystems that cache machine state register a hook that drops it; run by SetMachineRoot.
void RegisterMachineResetHook(std::function<void()> hook);

}  // namespace platform
