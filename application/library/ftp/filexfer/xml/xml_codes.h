// Return codes of the folder-listing XML library (32-bit signed).
#pragma once

#include <cstdint>
#include <new>

namespace ashgrove {

using XmlResult = std::int32_t;

inline constexpr XmlResult XML_OK = 0;
inline constexpr XmlResult XML_E_OUTOFMEMORY = -500;  // an allocation failed, or no tokenizer for the document
inline constexpr XmlResult XML_E_STATE = -502;        // a generator operation in the wrong state
inline constexpr XmlResult XML_E_FILE = -4;           // a file failed to open or to close
inline constexpr XmlResult XML_NOT_FOUND = -4;        // a string search found nothing
inline constexpr XmlResult XML_NO_WHITESPACE = -5;    // a whitespace search found nothing
inline constexpr XmlResult XML_E_DOCUMENT = -1;       // the document cannot be started
inline constexpr XmlResult XML_NO_SIZE = -1;          // a stream without a size
inline constexpr XmlResult XML_E_MALFORMED = 18;      // malformed input to a UTF-8 conversion
inline constexpr XmlResult XML_E_NO_ROOM = 12;        // no room in the output of a UTF-8 encoding

// Runs an operation of the library whose allocations may fail: a failed one ends it with
// `failed` (XML_E_OUTOFMEMORY unless the operation answers otherwise), so that nothing is thrown
// out of the library.
template <class Operation, class Result = XmlResult>
Result XmlNoThrow(Operation&& operation, Result failed = XML_E_OUTOFMEMORY) noexcept {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return failed;
  }
}

}  // namespace ashgrove
