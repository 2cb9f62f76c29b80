// Base64 of attachment data: lines of 76 characters ended by CR LF, the text always ending with
// CR LF. Decoding skips what is not of the alphabet (line ends, blanks, stray characters) and
// ends at the first pad character.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);

}  // namespace quillet
