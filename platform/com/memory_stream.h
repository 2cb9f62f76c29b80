// An IStream over bytes in memory, readable and writable, as a store hands a message or a caller
// builds one. (The kit has no HGLOBAL memory, so there is no CreateStreamOnHGlobal; this is its
// counterpart.)
//
// Reads at or past the end give fewer bytes, or none, with S_OK. Seeking past the end is allowed
// and a later write fills the gap with zeros; seeking before the start fails with
// STG_E_INVALIDFUNCTION and leaves the position. SetSize cuts or extends with zeros and leaves
// the position. Commit and Revert have nothing beneath to act on and succeed; region locks are not
// supported (STG_E_INVALIDFUNCTION). Stat gives STGTY_STREAM, the size and STGM_READWRITE, without
// a name. A clone shares the bytes and starts at the original's position. Growth that memory
// cannot hold fails with STG_E_MEDIUMFULL.
#pragma once

#include <span>

#include "platform/com/stream.h"

namespace platform::com {

// A new stream holding a copy of `initial`, positioned at the start, with one reference for the
// caller. E_POINTER for a null out-pointer, E_OUTOFMEMORY when it cannot be made.
HRESULT CreateMemoryStream(std::span<const BYTE> initial, IStream** stream);

}  // namespace platform::com
