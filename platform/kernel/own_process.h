// What this process tells the machine's process table about itself.
#pragma once

#include <string>

namespace platform::kernel {

// The variable through which a process started by another one of the machine finds the record
// reserved for it ("slot.generation").
inline constexpr char kProcessSlotVariable[] = "PLATFORM_PROCESS";

// The Windows path of this process's program as the process table shows it. Until the program
// says otherwise (SetOwnImage), its host name with ".exe".
std::u16string OwnImage();
void SetOwnImage(std::u16string image);

}  // namespace platform::kernel
