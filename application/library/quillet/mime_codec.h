// RFC 822 messages with MIME bodies for the vMessage converter: the fields of a message record in
// properties form to message text and back. Attachments leave and enter as files in the
// Internet-cache folder (attachment_files.h). Header values are taken as they stand (no encoded
// words); bodies are read by the transfer encoding and charset that their own part declares.
#pragma once

#include <string>
#include <string_view>

#include "application/library/quillet/message_item.h"
#include "application/library/quillet/wide_text.h"

namespace quillet {

enum ContentKind {
  kContentNone = 0,
  kContentMixed = 1,
  kContentRelated = 2,
  kContentAlternative = 3,
  kContentPlain = 4,
  kContentPlainFile = 5,
  kContentHtml = 7,
  kContentImageFile = 8,
  kContentOtherFile = 9,
};

struct ContentTypeInfo {
  std::string name;      // file name of an attachment; the subtype of a multipart type
  std::string boundary;  // of a multipart type
  std::string charset;   // upper case
  int kind = kContentNone;
};

// A Content-Type value: type and subtype without regard to case, parameters as RFC 2045 has them
// (names without case, values quoted or not).
ContentTypeInfo ParseContentType(std::string_view value);
// The value of a parameter of a header value, or empty.
std::string HeaderParameter(std::string_view value, std::string_view name);

// Fills a record from message text. Returns nothing: any text gives a record.
void ParseMimeMessage(MessageItem& record, std::string_view message);
// Appends the message text of a record; a creationTime of 0 becomes the current local time.
void WriteMimeMessage(MessageItem& record, WString& out);
std::string MakeBoundary();

}  // namespace quillet
