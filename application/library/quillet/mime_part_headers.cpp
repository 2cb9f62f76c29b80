#include "application/library/quillet/mime_part_headers.h"

#include <string_view>
#include <vector>

#include "application/library/quillet/mime_codec.h"
#include "application/library/quillet/narrow_text.h"

namespace quillet {

namespace {

// One header field: its lines, each with its own line end; the first line holds the name.
struct HeaderLine {
  std::string_view text;
  std::string_view end;
};
using HeaderField = std::vector<HeaderLine>;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The position after the line end at or after at (the end of the text when there is none).
std::size_t NextLineStart(std::string_view text, std::size_t at) {
  const auto end = text.find_first_of("\r\n", at);
  if (end == std::string_view::npos) return text.size();
  return end + LineBreakAt(text, end);
}

std::vector<HeaderField> SplitFields(std::string_view block) {
  std::vector<HeaderField> fields;
  for (std::size_t at = 0; at < block.size();) {
    const auto end = std::min(block.find_first_of("\r\n", at), block.size());
    const std::size_t next = end + LineBreakAt(block, end);
    const HeaderLine line{block.substr(at, end - at), block.substr(end, next - end)};
    if (fields.empty() || line.text.empty() || !IsBlank(line.text[0]))
      fields.emplace_back();
    fields.back().push_back(line);
    at = next;
  }
  return fields;
}

std::string FieldName(const HeaderField& field) {
  const std::string_view first = field.front().text;
  const auto colon = first.find(':');
  return colon == std::string_view::npos ? std::string() : LowerAscii(TrimBlanks(first.substr(0, colon)));
}

// The field's value with its continuation lines joined by a blank.
std::string FieldValue(const HeaderField& field) {
  const std::string_view first = field.front().text;
  const auto colon = first.find(':');
  std::string value(colon == std::string_view::npos ? std::string_view() : first.substr(colon + 1));
  for (std::size_t i = 1; i < field.size(); ++i) value.append(" ").append(field[i].text);
  return value;
}

// The media type or disposition type of a value, lower case.
std::string LeadingToken(std::string_view value, char stop) {
  return LowerAscii(TrimBlanks(value.substr(0, std::min(value.find(stop), value.find(';')))));
}

void AppendField(std::string& out, const HeaderField& field) {
  for (const auto& line : field) out.append(line.text).append(line.end);
}

// The boundary that the message's own Content-Type names; empty when there is none.
std::string RootBoundary(std::string_view text, std::size_t& bodyStart) {
  std::size_t at = 0;
  while (at < text.size() && LineBreakAt(text, at) == 0) at = NextLineStart(text, at);
  bodyStart = at;
  for (const auto& field : SplitFields(text.substr(0, at)))
    if (FieldName(field) == "content-type") return HeaderParameter(FieldValue(field), "boundary");
  return {};
}

// A delimiter line "--boundary" at or after from: at a line start and followed by "--", blanks
// or the line end.
std::size_t FindDelimiter(std::string_view text, std::string_view delimiter, std::size_t from) {
  for (auto at = text.find(delimiter, from); at != std::string_view::npos; at = text.find(delimiter, at + 1)) {
    if (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
    const std::size_t after = at + delimiter.size();
    if (after == text.size() || text[after] == '-' || text[after] == '\r' || text[after] == '\n' ||
        IsBlank(text[after]))
      return at;
  }
  return std::string_view::npos;
}

// A part with its header block filtered; unchanged when it has no header lines or no empty line
// after them.
std::string FilterPart(std::string_view part, MimePartHeaderFilter filter) {
  for (std::size_t at = 0; at < part.size(); at = NextLineStart(part, at)) {
    if (LineBreakAt(part, at) == 0) continue;
    if (at == 0) break;
    std::string header(part.substr(0, at));
    filter(header);
    return header.append(part.substr(at));
  }
  return std::string(part);
}

}  // namespace

void FilterMimePartHeaders(std::string& text, MimePartHeaderFilter filter) {
  std::size_t bodyStart = 0;
  const std::string boundary = RootBoundary(text, bodyStart);
  if (boundary.empty()) return;
  const std::string delimiter = "--" + boundary;
  std::size_t at = FindDelimiter(text, delimiter, bodyStart);
  if (at == std::string::npos) return;

  std::string result;
  std::size_t copied = 0;
  while (at != std::string::npos) {
    // The closing delimiter ends the walk: the epilogue passes unchanged.
    if (text.compare(at + delimiter.size(), 2, "--") == 0) break;
    const std::size_t partStart = NextLineStart(text, at);
    const std::size_t next = FindDelimiter(text, delimiter, partStart);
    const std::size_t partEnd = next == std::string::npos ? text.size() : next;
    result.append(text, copied, partStart - copied);
    result += FilterPart(std::string_view(text).substr(partStart, partEnd - partStart), filter);
    copied = partEnd;
    at = next;
  }
  result.append(text, copied, std::string::npos);
  text = std::move(result);
}

void StripAttachmentDisposition(std::string& headerBlock) {
  std::string out;
  for (const auto& field : SplitFields(headerBlock)) {
    if (FieldName(field) == "content-disposition" && LeadingToken(FieldValue(field), ';') == "attachment") continue;
    if (field.size() > 1 && field.front().text.find("Content-") != std::string_view::npos) {
      // Joined without a character between the pieces, as the phones read them.
      for (const auto& line : field) {
        const auto first = line.text.find_first_not_of(" \t");
        if (first != std::string_view::npos) out.append(line.text.substr(first));
      }
      out.append(field.back().end);
      continue;
    }
    AppendField(out, field);
  }
  headerBlock = std::move(out);
}

void AddAttachmentDisposition(std::string& headerBlock) {
  const std::vector<HeaderField> fields = SplitFields(headerBlock);
  std::string contentType;
  std::size_t encodingField = fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string name = FieldName(fields[i]);
    if (name == "content-disposition") return;
    if (name == "content-type" && contentType.empty()) contentType = FieldValue(fields[i]);
    if (name == "content-transfer-encoding") encodingField = i;
  }
  const std::string type = contentType.empty() ? "text" : LeadingToken(contentType, '/');
  const bool namesFile = !HeaderParameter(contentType, "name").empty();
  if (fields.empty() || (!namesFile && (type == "text" || type == "multipart"))) return;

  const std::size_t after = encodingField < fields.size() ? encodingField : fields.size() - 1;
  std::string_view end = fields[after].back().end;
  if (end.empty()) end = "\r\n";
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    AppendField(out, fields[i]);
    if (i == after) out.append("Content-Disposition: attachment").append(end);
  }
  headerBlock = std::move(out);
}

}  // namespace quillet
