#include "application/library/quillet/vmsg.h"

#include <optional>

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/mime_codec.h"
#include "application/library/quillet/quoted_printable.h"

namespace quillet {

namespace {

constexpr std::string_view kOpening = "BEGIN:VMSG\r\nVERSION:1.0\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\n";
constexpr std::string_view kClosing = "\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";

// The line of text that begins at a line start and is exactly marker; npos when there is none.
std::size_t FindMarkerLine(std::string_view text, std::string_view marker, std::size_t from) {
  for (auto at = text.find(marker, from); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    const bool lineStart = at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
    const std::size_t end = at + marker.size();
    const bool lineEnd = end == text.size() || text[end] == '\r' || text[end] == '\n';
    if (lineStart && lineEnd) return at;
  }
  return std::string_view::npos;
}

// The message between the BEGIN:VBODY line and the END:VBODY line, without the line breaks that
// belong to the envelope; nullopt when the text holds no such block.
std::optional<std::string_view> MessageBody(std::string_view text) {
  const auto begin = FindMarkerLine(text, "BEGIN:VBODY", 0);
  if (begin == std::string_view::npos) return std::nullopt;
  std::size_t start = begin + 11;
  if (start < text.size() && text[start] == '\r') ++start;
  if (start < text.size() && text[start] == '\n') ++start;
  const auto end = FindMarkerLine(text, "END:VBODY", start);
  if (end == std::string_view::npos) return std::nullopt;
  std::size_t messageEnd = end;
  if (messageEnd > start && text[messageEnd - 1] == '\n') --messageEnd;
  if (messageEnd > start && text[messageEnd - 1] == '\r') --messageEnd;
  return text.substr(start, messageEnd - start);
}

}  // namespace

int VMsg::RecordToText(MessageItem& m) {
  std::string text;
  if (m.sourceKind == 2) {
    m.quotedPrintable = WstrIsPlainLine(m.body) && WstrIsPlainLine(m.htmlBody) ? 0 : 1;
    m.asciiOnly = WstrIsAscii(m.body) && WstrIsAscii(m.htmlBody) ? 1 : 0;
    if (m.quotedPrintable) {
      m.body = EncodeQuotedPrintable(m.body, u"UTF-8", true);
      m.htmlBody = EncodeQuotedPrintable(m.htmlBody, u"UTF-8", true);
    }
    if (!m.body.empty() && !m.htmlBody.empty()) m.body.clear();
    WString mime;
    WriteMimeMessage(m, mime);
    text = std::string(kOpening) + WideToNarrow(mime) + std::string(kClosing);
  } else if (m.sourceKind == 1) {
    text = std::string(kOpening) + m.sourceText + std::string(kClosing);
    m.sourceText = text;
  } else {
    return 1;
  }
  SetNarrowText(std::move(text));
  return 1;
}

int VMsg::TextToRecord(MessageItem& m) {
  const std::optional<std::string_view> message = MessageBody(NarrowText());
  if (!message) return 1;
  if (m.sourceKind == 2)
    ParseMimeMessage(m, *message);
  else if (m.sourceKind == 1)
    m.sourceText.assign(*message);
  return 1;
}

bool VMsg::HasBody() const { return MessageBody(NarrowText()).has_value(); }

}  // namespace quillet
