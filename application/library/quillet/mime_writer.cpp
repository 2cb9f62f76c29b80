#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "application/library/quillet/attachment_files.h"
#include "application/library/quillet/charsets.h"
#include "application/library/quillet/mail_address.h"
#include "application/library/quillet/mail_base64.h"
#include "application/library/quillet/mail_date.h"
#include "application/library/quillet/mime_codec.h"
#include "platform/base/clock.h"
#include "platform/base/time_zone.h"
#include "platform/kernel/threads.h"

namespace quillet {

namespace {

std::atomic<std::uint16_t> g_boundaryCounter{0};

void AppendHeaderLine(WString& out, std::u16string_view name, std::u16string_view value, bool escape) {
  if (value.empty()) return;
  out += name;
  if (escape) {
    for (char16_t c : value) {
      if (c == u'\\') out += u'\\';
      if (c == u';') out += u'\\';
      out += c;
    }
  } else {
    out += value;
  }
  out += u"\r\n";
}

// A quoted-string of a parameter value.
WString Quoted(std::u16string_view text) {
  WString out = u"\"";
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

std::u16string_view MediaTypeOf(std::u16string_view fileName) {
  const auto dot = fileName.rfind(u'.');
  const WString extension = dot == std::u16string_view::npos ? WString() : ToUpperAscii(fileName.substr(dot));
  if (extension == u".JPG") return u"image/jpeg";
  if (extension == u".BMP") return u"image/bmp";
  if (extension == u".TXT") return u"text/plain";
  return u"application/unknown";
}

DATE Now() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return MakeDate({now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond}).value_or(0);
}

void AppendTextHeaders(WString& out, const MessageItem& m, std::u16string_view encoding) {
  const std::u16string_view charset = m.quotedPrintable && !m.asciiOnly ? u"utf-8" : u"us-ascii";
  const std::u16string_view type = m.body.empty() ? u"text/html;charset=" : u"text/plain;charset=";
  out += u"Content-Type: " + WString(type) + Quoted(charset) + u"\r\n";
  out += u"Content-Transfer-Encoding: " + WString(encoding) + u"\r\n\r\n";
}

void AppendAttachment(WString& out, const attachment_item& item, const WString& boundary) {
  const auto content = ReadAttachmentFile(AttachmentPath(item.index, item.fileName));
  if (!content || content->empty()) return;
  out += u"--" + boundary + u"\r\nContent-Type: " + WString(MediaTypeOf(item.fileName));
  if (!WstrIsPlainLine(item.fileName)) out += u";charset=" + DefaultCharset();
  out += u";name=" + Quoted(item.displayName) + u"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += Ascii(Base64Encode(*content));
  out += u"\r\n";
}

void WriteBody(const MessageItem& m, WString& out) {
  // The transfer encoding the text really has: the vMessage writer encoded it when it had to.
  const std::u16string_view encoding = m.quotedPrintable ? u"quoted-printable" : u"7bit";
  const WString& text = m.body.empty() ? m.htmlBody : m.body;
  if (m.attachments.GetCount() == 0) {
    AppendTextHeaders(out, m, encoding);
    out += text + u"\r\n";
    return;
  }
  const WString boundary = Ascii(MakeBoundary());
  out += u"Content-Type: multipart/mixed;boundary=" + Quoted(boundary) +
         u"\r\nThis is a multi-part message in MIME format.\r\n\r\n";
  out += u"--" + boundary + u"\r\n";
  AppendTextHeaders(out, m, encoding);
  out += text + u"\r\n";
  for (const auto& item : m.attachments) AppendAttachment(out, item, boundary);
  out += u"--" + boundary + u"--\r\n";
}

}  // namespace

std::string MakeBoundary() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const auto seconds = static_cast<std::uint32_t>((platform::calendar::Ticks(now) - platform::calendar::kUnixEpochTicks) /
                                                  platform::calendar::kTicksPerSecond);
  const std::uint16_t counter = g_boundaryCounter++;
  char text[64];
  std::snprintf(text, sizeof text, "---=_NextPart_%03X_%04X_%08X.%08X",
                static_cast<unsigned>(GetCurrentProcessId() + counter), static_cast<unsigned>(counter),
                static_cast<unsigned>(seconds), static_cast<unsigned>(std::rand()));
  return text;
}

void WriteMimeMessage(MessageItem& m, WString& out) {
  WString from;
  const WString& name = m.sentOnBehalfOfName.empty() ? m.senderName : m.sentOnBehalfOfName;
  if (!name.empty()) from = u"\"" + name + u"\" ";
  if (!m.senderEmailAddress.empty()) from += u"<" + m.senderEmailAddress + u">";
  AppendHeaderLine(out, u"From: ", from, true);
  AppendHeaderLine(out, u"To: ", FormatRecipientList(m.to), true);
  AppendHeaderLine(out, u"Cc: ", FormatRecipientList(m.cc), true);
  AppendHeaderLine(out, u"Bcc: ", FormatRecipientList(m.bcc), true);
  AppendHeaderLine(out, u"Subject: ", m.subject, false);
  if (m.creationTime == 0) m.creationTime = Now();
  AppendHeaderLine(out, u"Date: ", Ascii(FormatMailDate(m.creationTime)), false);
  AppendHeaderLine(out, u"Importance: ", m.importance == 2 ? u"High" : m.importance == 0 ? u"Low" : u"", false);
  AppendHeaderLine(out, u"In-Reply-To: ", m.replyRecipientNames, true);
  AppendHeaderLine(out, u"MIME-Version: ", u"1.0", false);
  WriteBody(m, out);
}

}  // namespace quillet
