// The server's registration tokens on its command line.
#pragma once

namespace tarnwell {

enum class RegistrationToken { None, Register, Unregister };

// Looks at each "-" and "/" of the whole command line (the program's path included): the rest of
// the line after it, compared without case, is "UnregServer" or "RegServer". A token therefore
// counts only when it ends the line; the first match ends the scan and other text is skipped.
RegistrationToken ScanCommandLine(const char* commandLine);

}  // namespace tarnwell
