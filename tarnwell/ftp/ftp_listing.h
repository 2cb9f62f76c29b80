// The OBEX folder-listing document of a local folder, produced block by block into the body
// buffer of one GET response and resumed by entry index, so that a folder of any size is listed
// without holding the whole document.
#pragma once

#include <string>

#include "platform/files/files.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// The listing forms ("FlistFormat"):
// 0  8-bit declaration, 8-bit document (UTF-8), ending at "</folder-listing>\n";
// 1  FE FF, 8-bit declaration, UTF-16 big-endian remainder;
// 2  FE FF, UTF-16 big-endian declaration and remainder;
// 3  8-bit declaration naming ISO-10646-UCS-2, UTF-16 big-endian remainder.
// Another value keeps the form of the last listing started in the process (0 before any).
inline constexpr DWORD FTP_FLIST_FORMATS = 4;

// The name with & < > " ' written as the five XML entities.
std::u16string FTP_XmlEscape(std::u16string_view name);

// The five attributes of one entry, each " name=\"value\"": size, user-perm, modified, created,
// accessed (UTC, "%04d%02d%02dT%02d%02d%02dZ").
std::u16string FTP_AppendEntryAttributes(const WIN32_FIND_DATAW& entry);

// Fills the buffer with the next block of the listing of the folder. cursor 0 starts the
// listing (declaration, document type, root element, and "<parent-folder/>" unless is_root);
// the result is the cursor of the next block, 0 when the listing is complete. Entries are
// counted from 1 in enumeration order ("." and ".." left out). An entry larger than a whole
// buffer is split across blocks: *part (in and out; may be null, the entry is then left out)
// holds the bytes of the cursor's entry already given. A path that is not a folder gives an
// empty body and 0.
UINT32 FTP_BuildFolderListing(LPCWSTR folder, BOOL is_root, UINT32 cursor, BYTE* buffer, UINT32 buffer_size,
                              UINT32* body_len, DWORD flist_format, UINT32* part = nullptr);

}  // namespace tarnwell
