// OutputDebugString: the text goes to standard error (as UTF-8 for the console) and to an
// in-process sink that tests read.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

// The text is in the machine's ANSI code page.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

namespace platform::kernel {

// Every text written since the last clear, one entry per call, as UTF-8.
std::vector<std::string> DebugOutput();
void ClearDebugOutput();
// Whether texts also go to standard error (on by default).
void SetDebugOutputEcho(bool on);

}  // namespace platform::kernel
