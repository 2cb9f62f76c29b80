// Where this machine's radio writes its capture, if anywhere: the environment variable
// PLATFORM_BTSNOOP (a path, for one run), else the registry value HKLM "Software\Platform\Radio"
// "Capture" (REG_SZ or REG_EXPAND_SZ, the machine's setting). A path that is not absolute counts
// from the machine root. Empty or absent in both: no capture.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/radio/capture/btsnoop_writer.h"

namespace platform::radio::capture {

inline constexpr const char* kCaptureEnvironmentVariable = "PLATFORM_BTSNOOP";
inline constexpr const char* kCaptureKey = "Software\\Platform\\Radio";
inline constexpr const char* kCaptureValue = "Capture";

std::optional<std::filesystem::path> CapturePath();

// The machine's capture, opened (its folder made when missing), for CaptureHostLink; null when the
// machine has none or it cannot be opened. One process serves one machine's radio, so the
// environment variable names one file.
std::shared_ptr<BtsnoopWriter> OpenMachineCapture();

}  // namespace platform::radio::capture
