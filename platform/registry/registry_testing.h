// Test controls of the registry, per process.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace platform::registry::testing {

// What IsWow64Process reports for this process (FALSE until set).
void SetWow64Process(bool wow64);

// The access masks that callers passed, so that a test can check, say, that KEY_WOW64_64KEY was
// added under WOW64. Opens, creates and RegDeleteKeyEx calls are logged; the newest 256 are kept.
struct AccessRecord {
  std::string call;       // "RegOpenKeyEx", "RegCreateKeyEx", "RegDeleteKeyEx"
  std::u16string subKey;  // as the caller gave it
  REGSAM desired;
};
std::vector<AccessRecord> AccessLog();
void ClearAccessLog();

// Opens (RegOpenKeyEx) whose subkey, as the caller gave it, ends with the text (any case) fail
// with the error, as they would for a key whose security refuses the caller; creates are not
// touched. An empty text ends it.
void FailOpensEndingWith(std::u16string subKeyEnding, LSTATUS error);

// How long a call waits for another process's write lock before it gives ERROR_BUSY (5000 ms
// unless set). Takes effect at once.
void SetBusyTimeout(DWORD milliseconds);

}  // namespace platform::registry::testing
