/*
 * Walks the line once from the left and tests the whole tail after each dash or slash, without
 * copying or splitting it; a null line yields no token.
 */
#include "tarnwell/server/command_tokens.h"

#include <strings.h>

namespace tarnwell {

RegistrationToken ScanCommandLine(const char* commandLine) {
  if (!commandLine) return RegistrationToken::None;
  for (const char* p = commandLine; *p; ++p) {
    if (*p != '-' && *p != '/') continue;
    if (strcasecmp(p + 1, "UnregServer") == 0) return RegistrationToken::Unregister;
    if (strcasecmp(p + 1, "RegServer") == 0) return RegistrationToken::Register;
  }
  return RegistrationToken::None;
}

}  // namespace tarnwell
