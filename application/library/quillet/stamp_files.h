// The stamp files of the Windows Calendar store, one per event in the per-partner folder: the
// event's own text as last seen and the time given to that text, which is the event's
// modification time in the store's snapshot records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "application/library/quillet/wide_text.h"
#include "platform/base/calendar.h"

namespace quillet {

// The stamp file's name for a UID: "<UID>.stamp" when the UID is a plain name (ASCII letters,
// digits, "-", "_", "@" and ".", not beginning with "." and no device name, at most 100
// characters), else the SHA-256 of its UTF-8 form in lower-case hexadecimal plus ".stamp". So no
// UID leads out of the folder or names another file of the store.
WString StampFileName(std::u16string_view uid);

// The text part of a stamp file for an event text: its UTF-8 form, with a terminating zero when
// the text is not all ASCII (its count then includes that zero).
std::string StampText(std::u16string_view text);

// The file's bytes: the stamp (OLE date, UTC), the 32-bit little-endian count and the text part.
std::string StampFileBytes(DATE stamp, std::string_view stampText);
// The stamp that a file's bytes keep for stampText; nullopt when they keep another text or are
// not a stamp file.
std::optional<DATE> StoredStamp(std::string_view bytes, std::string_view stampText);

}  // namespace quillet
