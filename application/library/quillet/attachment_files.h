// Attachment content lies in the user's Internet-cache folder: attachment n with file name f is
// the file "<n><f>" there. Names that come from a peer's message are made into one plain file
// name first, so that no name can reach outside that folder.
#pragma once

#include <optional>
#include <string>

#include "application/library/quillet/message_item.h"
#include "application/library/quillet/wide_text.h"

namespace quillet {

// The folder (created when missing), without a trailing backslash.
WString InternetCacheFolder();
// The last path component of name without characters that Windows file names cannot hold,
// leading and trailing dots and blanks; "attachment" when nothing is left.
WString SafeAttachmentName(std::u16string_view name);
WString AttachmentPath(int index, std::u16string_view fileName);

bool WriteAttachmentFile(const WString& path, std::string_view bytes);
// The content, or nullopt when the file cannot be read.
std::optional<std::string> ReadAttachmentFile(const WString& path);
// Removes the content files of the record's attachments, once their store has taken them.
void DeleteAttachmentFiles(const MessageItem& message);

}  // namespace quillet
