// The file layer's one check of a name that a peer sent (an object's or a folder's name) before
// it becomes part of a path: it must be a plain Windows file name of one component.
#pragma once

#include <string_view>

#include "platform/base/types.h"

namespace tarnwell {

// TRUE for 1 to 255 characters that are not "." or "..", not only dots and spaces, that do not
// end with a dot or a space, hold none of 0x00-0x1F < > : " / \ | ? *, and are not a device
// name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, alone or with an extension).
BOOL btIsPlainFileName(std::u16string_view name);
BOOL btIsPlainFileName(LPCWSTR name);  // FALSE for null

}  // namespace tarnwell
