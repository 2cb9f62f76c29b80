// The decoding of a folder-listing body as a server sent it into one wide text: a byte-order
// mark, an 8-bit or UTF-16 declaration and a UTF-8 or UTF-16 body in either byte order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/base/types.h"

namespace tarnwell {

// The body's text, in host order; trailing NUL characters (a terminator some servers send) are
// dropped. Nothing when a byte-order mark is followed by no known declaration.
std::optional<std::u16string> FtpCli_DecodeListing(const BYTE* body, std::size_t length);

}  // namespace tarnwell
