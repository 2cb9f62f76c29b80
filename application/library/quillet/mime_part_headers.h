// The header blocks of the parts of a stored multipart message, rewritten as the message crosses
// the Outlook Express store: on reading, attachment dispositions are taken out (the phone shows
// the parts by their types); on writing, parts that carry a file are marked as attachments again.
// Only the parts of the message's own boundary are walked; bodies, nested multiparts, the
// preamble and the epilogue pass unchanged, and every line keeps its own line end.
#pragma once

#include <string>

namespace quillet {

// Rewrites the header block of one part in place. The block is the part's header lines, each
// with its own line end (CR LF, LF or CR); the empty line after it is not part of it.
using MimePartHeaderFilter = void (*)(std::string& headerBlock);

// Runs the filter over the header block of every part of the boundary that the message's own
// Content-Type names; a message without one, a part without an empty line after its header, and
// a part without header lines are left as they are.
void FilterMimePartHeaders(std::string& text, MimePartHeaderFilter filter);

// Drops every Content-Disposition field whose type is "attachment" (both without case), and
// joins the continuation lines of the other fields that hold "Content-" into one line.
void StripAttachmentDisposition(std::string& headerBlock);

// Adds "Content-Disposition: attachment" to a part that names a file (a name or filename
// parameter) or whose type is neither text nor multipart, unless it has a Content-Disposition
// already: after its Content-Transfer-Encoding line, else at the end of the block.
void AddAttachmentDisposition(std::string& headerBlock);

}  // namespace quillet
