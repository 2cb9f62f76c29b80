#include <array>
#include <cstdio>

#include "application/library/quillet/attachment_files.h"
#include "application/library/quillet/charsets.h"
#include "application/library/quillet/mail_address.h"
#include "application/library/quillet/mail_base64.h"
#include "application/library/quillet/mail_date.h"
#include "application/library/quillet/mime_codec.h"
#include "application/library/quillet/narrow_text.h"
#include "application/library/quillet/quoted_printable.h"
#include "platform/base/time_zone.h"

namespace quillet {

namespace {

constexpr int kMaxDepth = 8;  // multipart bodies nested deeper are not read

struct Header {
  std::string name;  // upper case
  std::string value;
};

struct Entity {
  std::vector<Header> headers;
  std::string_view body;
  bool headerBlockEnded = false;  // an empty line ended the headers
};

// One header line with its folded continuations, from at; at moves past it.
std::string UnfoldedLine(std::string_view text, std::size_t& at) {
  std::string line;
  while (at < text.size()) {
    const std::size_t lineBreak = LineBreakAt(text, at);
    if (lineBreak == 0) {
      line.push_back(text[at] == '\t' ? ' ' : text[at]);
      ++at;
      continue;
    }
    at += lineBreak;
    if (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
      line.push_back(' ');
      ++at;
      continue;
    }
    break;
  }
  return line;
}

// "Name: value" with a name of printable characters (blanks allowed before the colon).
std::optional<Header> HeaderOf(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (c <= ' ' || c > '~') return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return Header{UpperAscii(name), std::string(value)};
}

bool IsKnownHeader(const std::string& name) {
  static constexpr std::array<std::string_view, 21> kNames{
      "FROM", "TO", "CC", "BCC", "SUBJECT", "DATE", "CONTENT-TYPE", "CONTENT-TRANSFER-ENCODING", "MIME-VERSION",
      "IN-REPLY-TO", "IMPORTANCE", "MESSAGE-ID", "REPLY-TO", "SENDER", "RECEIVED", "RETURN-PATH", "REFERENCES",
      "CONTENT-DISPOSITION", "CONTENT-ID", "CONTENT-DESCRIPTION", "X-PRIORITY"};
  for (auto known : kNames)
    if (name == known) return true;
  return name.starts_with("X-");
}

// The header block of a message or part and what follows it. At the top of a message, a block
// that names no header known to mail is no header block: the text is all body (a body whose
// first line holds a colon keeps that line).
Entity SplitEntity(std::string_view text, bool topLevel) {
  Entity entity;
  std::size_t at = 0;
  while (at < text.size()) {
    if (const auto lineBreak = LineBreakAt(text, at)) {
      at += lineBreak;
      entity.headerBlockEnded = true;
      break;
    }
    const std::size_t lineStart = at;
    const std::string line = UnfoldedLine(text, at);
    auto header = HeaderOf(line);
    if (!header) {
      at = lineStart;  // the body starts at the first line that is no header
      break;
    }
    entity.headers.push_back(*std::move(header));
  }
  if (topLevel) {
    bool known = false;
    for (const auto& h : entity.headers) known = known || IsKnownHeader(h.name);
    if (!known) {
      entity.headers.clear();
      at = 0;
      entity.headerBlockEnded = false;
    }
  }
  entity.body = text.substr(at);
  return entity;
}

const std::string* Find(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

struct Part {
  ContentTypeInfo type;
  std::string encoding;  // lower case
  std::string fileName;  // from the type's name or the disposition's filename
};

// What a part is. Its disposition decides first: an "attachment" is a file whatever its type.
// Then the type: text/plain with a file name (from either header) is a file, text/html is the HTML
// body. An "inline" disposition says how to show a part, not what it is (mailers mark attached
// files inline too), so it leaves the decision to the type.
Part DescribePart(const std::vector<Header>& headers) {
  Part part;
  const std::string* type = Find(headers, "CONTENT-TYPE");
  part.type = ParseContentType(type && !TrimBlanks(*type).empty() ? std::string_view(*type) : "text/plain");
  if (const std::string* encoding = Find(headers, "CONTENT-TRANSFER-ENCODING")) {
    part.encoding = LowerAscii(TrimBlanks(*encoding));
  }
  const int kind = part.type.kind;
  if (kind >= kContentMixed && kind <= kContentAlternative) return part;
  part.fileName = part.type.name;
  bool attachment = false;
  if (const std::string* disposition = Find(headers, "CONTENT-DISPOSITION")) {
    if (part.fileName.empty()) part.fileName = HeaderParameter(*disposition, "filename");
    attachment = UpperAscii(TrimBlanks(disposition->substr(0, disposition->find(';')))) == "ATTACHMENT";
  }
  if (kind == kContentPlain && (attachment || !part.fileName.empty())) part.type.kind = kContentPlainFile;
  if ((kind == kContentHtml || kind == kContentNone) && attachment) part.type.kind = kContentOtherFile;
  return part;
}

std::string DecodeTransfer(std::string_view body, const std::string& encoding) {
  if (encoding == "base64") return Base64Decode(body);
  if (encoding == "quoted-printable") return DecodeQuotedPrintableBytes(body, true);
  return std::string(body);
}

WString DecodeText(const std::string& bytes, const std::string& charset) {
  if (charset.empty()) return NarrowToWide(bytes);
  return DecodeCharset(bytes, Ascii(charset));
}

class MessageReader {
 public:
  explicit MessageReader(MessageItem& record) : record_(record) {}

  void Headers(const std::vector<Header>& headers) {
    for (const auto& h : headers) {
      const std::string& v = h.value;
      if (h.name == "BCC")
        record_.bcc = NarrowToWide(FormatAddressList(v));
      else if (h.name == "CC")
        record_.cc = NarrowToWide(FormatAddressList(v));
      else if (h.name == "TO")
        record_.to = NarrowToWide(FormatAddressList(v));
      else if (h.name == "DATE")
        record_.creationTime = ParseMailDate(v);
      else if (h.name == "FROM")
        From(v);
      else if (h.name == "IN-REPLY-TO")
        record_.replyRecipientNames = NarrowToWide(v);
      else if (h.name == "IMPORTANCE")
        Importance(v);
      else if (h.name == "SUBJECT")
        record_.subject = NarrowToWide(v);
    }
  }

  void Body(const Part& part, std::string_view body, int depth) {
    const int kind = part.type.kind;
    if (kind >= kContentMixed && kind <= kContentAlternative) {
      if (depth < kMaxDepth) Multipart(part.type.boundary, body, depth + 1);
    } else if (kind == kContentPlain) {
      if (!record_.body.empty()) return;
      record_.body = DecodeText(DecodeTransfer(body, part.encoding), part.type.charset);
      if (record_.bodyFormat != 2) {
        record_.bodyFormat = 1;
        record_.sourceText.assign(body);
      }
    } else if (kind == kContentHtml) {
      if (body.empty()) return;
      record_.htmlBody = DecodeText(DecodeTransfer(body, part.encoding), part.type.charset);
      record_.bodyFormat = 2;
      record_.sourceText.assign(body);
    } else if (kind != kContentNone) {
      Attachment(part, DecodeTransfer(body, part.encoding));
    }
  }

 private:
  void From(const std::string& value) {
    const auto list = ParseAddressList(value);
    if (list.empty()) return;
    const MailAddress& first = list.front();
    record_.senderName = NarrowToWide(first.name);
    record_.from = record_.senderName;
    std::string address = first.mailbox;
    if (first.domain) address += "@" + *first.domain;
    record_.senderEmailAddress = NarrowToWide(address);
  }

  void Importance(const std::string& value) {
    const std::string upper = UpperAscii(TrimBlanks(value));
    if (upper == "HIGH") record_.importance = 2;
    if (upper == "LOW") record_.importance = 0;
  }

  // The parts between the delimiter lines "--boundary"; the line break before a delimiter
  // belongs to it. A body whose closing delimiter never comes ends with the text.
  void Multipart(const std::string& boundary, std::string_view body, int depth) {
    if (boundary.empty()) return;
    const std::string delimiter = "--" + boundary;
    std::size_t partStart = std::string_view::npos;
    std::size_t at = 0;
    while (at <= body.size()) {
      const std::size_t lineEnd = std::min(body.find('\n', at), body.size());
      if (IsDelimiterLine(body.substr(at, lineEnd - at), delimiter)) {
        if (partStart != std::string_view::npos) {
          std::size_t partEnd = at;
          if (partEnd > partStart && body[partEnd - 1] == '\n') --partEnd;
          if (partEnd > partStart && body[partEnd - 1] == '\r') --partEnd;
          ReadPart(body.substr(partStart, partEnd - partStart), depth);
        }
        if (body.compare(at + delimiter.size(), 2, "--") == 0) return;
        partStart = lineEnd + 1;
      }
      at = lineEnd + 1;
    }
    if (partStart < body.size()) ReadPart(body.substr(partStart), depth);
  }

  // "--boundary" alone on its line, or followed by "--" or blanks.
  static bool IsDelimiterLine(std::string_view line, const std::string& delimiter) {
    if (!line.starts_with(delimiter)) return false;
    line.remove_prefix(delimiter.size());
    if (line.starts_with("--")) return true;
    for (char c : line)
      if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
  }

  void ReadPart(std::string_view text, int depth) {
    const Entity entity = SplitEntity(text, false);
    Body(DescribePart(entity.headers), entity.body, depth);
  }

  void Attachment(const Part& part, const std::string& bytes) {
    const int index = record_.attachments.GetCount() + 1;
    WString name = SafeAttachmentName(DecodeText(part.fileName, part.type.charset.empty() ? "UTF-8" : part.type.charset));
    if (!WriteAttachmentFile(AttachmentPath(index, name), bytes)) {
      name = TimeStampName(name);
      if (!WriteAttachmentFile(AttachmentPath(index, name), bytes)) return;
    }
    attachment_item item;
    item.fileName = name;
    item.displayName = name;
    item.index = index;
    record_.attachments.AddTail(item);
  }

  // A name made of the local time and the extension of the given one.
  static WString TimeStampName(const WString& name) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    const auto dot = name.find(u'.');
    return Ascii(text) + (dot == WString::npos ? WString() : name.substr(dot));
  }

  MessageItem& record_;
};

}  // namespace

void ParseMimeMessage(MessageItem& record, std::string_view message) {
  record.reminderTime = kNoDate;
  record.deferredDeliveryTime = kNoDate;
  record.expiryTime = kNoDate;
  record.flagDueBy = kNoDate;
  record.importance = 1;
  record.messageClass = u"IPM.Note";
  record.alternateRecipientAllowed = -1;
  record.enableSharedAttachments = -1;

  const Entity entity = SplitEntity(message, true);
  MessageReader reader(record);
  reader.Headers(entity.headers);
  if (entity.body.empty()) return;
  record.downloadState = 1;
  Part part = DescribePart(entity.headers);
  std::string_view body = entity.body;
  // The writer ends a single text body with a line break of its own.
  if (part.type.kind == kContentPlain || part.type.kind == kContentHtml || part.type.kind == kContentNone) {
    if (part.type.kind == kContentNone) part.type.kind = kContentPlain;
    if (body.ends_with("\r\n"))
      body.remove_suffix(2);
    else if (body.ends_with("\n"))
      body.remove_suffix(1);
  }
  reader.Body(part, body, 0);
}

}  // namespace quillet
