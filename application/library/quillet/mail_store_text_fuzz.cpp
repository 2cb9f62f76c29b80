// Texts that cross the Outlook Express message store: the part-header walk with both filters
// (reading, then writing what was read), the Date header reader and the item-ID reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "application/library/quillet/mime_part_headers.h"
#include "application/library/quillet/outlook_express_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string read = text;
  quillet::FilterMimePartHeaders(read, quillet::StripAttachmentDisposition);
  quillet::FilterMimePartHeaders(read, quillet::AddAttachmentDisposition);
  std::string written = text;
  quillet::FilterMimePartHeaders(written, quillet::AddAttachmentDisposition);
  quillet::ParseMessageDate(text);
  quillet::MessageIdOfText(text.c_str());
  return 0;
}
