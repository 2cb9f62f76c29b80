// Text between code pages, through UTF-16: the settings and automation code convert ANSI names to
// UTF-8 for the radio, the security callbacks UTF-8 names to ANSI for their clients.
#pragma once

#include "platform/base/types.h"
#include "platform/com/automation_types.h"

namespace tarnwell {

// Converts text (ends with a NUL) from one code page to another into out (outSize bytes, the NUL
// included). When the text does not convert, or the result does not fit, out is the empty string
// and 0 is returned; else the length without the NUL.
int BtConvertCodePage(const char* text, UINT sourceCodePage, char* out, UINT targetCodePage, int outSize);
int BtConvertText(const char* text, UINT sourceCodePage, char* out, UINT targetCodePage, int outSize);
// Converts into a buffer of at most 260 bytes (or size, when smaller) and returns the result as a
// new BSTR (read in the ANSI code page); an empty BSTR when it does not convert.
BSTR BtConvertTextToBstr(const char* text, UINT sourceCodePage, BSTR* out, UINT targetCodePage, int size);

}  // namespace tarnwell
