// Entity coding of character data and attribute values. Decoding replaces the five predefined
// references and their decimal and hexadecimal character-reference forms; every other reference
// stays as it stands. Both directions make one pass: a replacement is never examined again, so
// "&amp;lt;" decodes to "&lt;".
#pragma once

#include <string>
#include <string_view>

namespace ashgrove {

std::u16string DecodeEntities(std::u16string_view text);
// "&" "'" '"' "<" ">" become "&amp;" "&apos;" "&quot;" "&lt;" "&gt;".
std::u16string EncodeEntities(std::u16string_view text);

}  // namespace ashgrove
