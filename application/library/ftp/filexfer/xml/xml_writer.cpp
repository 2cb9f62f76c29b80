#include "application/library/ftp/filexfer/xml/xml_writer.h"

#include <algorithm>
#include <string>

#include "application/library/ftp/filexfer/xml/utf8.h"
#include "application/library/ftp/filexfer/xml/xml_entities.h"
#include "application/library/ftp/filexfer/xml/xml_tokenizer.h"
#include "platform/base/text.h"

namespace ashgrove {

XmlResult CXMLWriter::Begin(ECStream* stream, std::uint32_t flags) {
  stream_ = stream;
  flags_ = flags;
  incomplete_ = false;
  indent_ = ECString();
  lastOpened_ = ECString();
  return XmlNoThrow([&] { return Emit(ECString(kFolderListingProlog)); });
}

XmlResult CXMLWriter::End() {
  XmlResult result = XmlNoThrow([&] { return Emit(ECString(u"\r\n")); });
  if (result == XML_OK && incomplete_) result = XML_E_FILE;
  stream_ = nullptr;
  incomplete_ = false;
  return result;
}

XmlResult CXMLWriter::WriteStartTag(const ECString& name, ECAttributeList& attributes, bool selfClosing) {
  return XmlNoThrow([&] {
    std::u16string tag = indent_.str() + u"<" + name.str();
    for (const ECString& attribute : attributes.GetNames()) {
      const ECString* value = attributes.Lookup(attribute.view());
      tag += u" " + attribute.str() + u"=\"" + EncodeEntities(value != nullptr ? value->view() : u"") + u"\"";
    }
    tag += selfClosing ? u"/>" : u">";
    // What the tag leaves behind is made before it is written, so that nothing fails after.
    ECString indent = indent_.IsEmpty() ? ECString(u"\n") : indent_;
    if (!selfClosing) indent += u"   ";
    ECString lastOpened = name;
    const XmlResult written = Emit(ECString(std::move(tag)));
    indent_ = std::move(indent);
    lastOpened_ = std::move(lastOpened);
    return written;
  });
}

XmlResult CXMLWriter::WriteEndTag(const ECString& name) {
  return XmlNoThrow([&] {
    std::u16string_view indent = indent_.view();
    indent.remove_suffix(std::min<std::size_t>(3, indent.size()));
    // An element without child elements closes on its own line.
    const std::u16string_view prefix = name.Equals(lastOpened_.view()) ? std::u16string_view() : indent;
    ECString tag(std::u16string(prefix) + u"</" + name.str() + u">");
    indent_.DeleteTrailing(3);
    return Emit(tag);
  });
}

XmlResult CXMLWriter::WriteTextStream(ECStream* stream) {
  if (stream == nullptr) return XML_OK;
  return XmlNoThrow([&] {
    for (;;) {
      char chunk[kXmlReadChunk];
      const int n = stream->Read(chunk, kXmlReadChunk);
      if (n <= 0) break;
      std::u16string text;
      if (n >= 2 && chunk[1] == 0) {
        for (int i = 0; i + 1 < n; i += 2)
          text.push_back(static_cast<char16_t>(static_cast<unsigned char>(chunk[i]) |
                                               (static_cast<unsigned char>(chunk[i + 1]) << 8)));
      } else {
        text = platform::text::AnsiToUtf16(std::string_view(chunk, static_cast<std::size_t>(n)));
      }
      if (XmlResult written = WriteText(ECString(std::move(text))); written != XML_OK) return written;
      if (n < kXmlReadChunk) break;
    }
    return XML_OK;
  });
}

XmlResult CXMLWriter::WriteText(const ECString& text) {
  return XmlNoThrow([&] { return Emit(ECString(EncodeEntities(text.view()))); });
}

int CXMLWriter::WriteRaw(const ECString& text) {
  return XmlNoThrow([&] {
    int expected = 0;
    return Send(text, &expected);
  });
}

int CXMLWriter::Send(const ECString& text, int* expected) {
  if (stream_ == nullptr) return *expected = 0;
  if ((flags_ & XML_WRITE_UTF8) == 0) {
    *expected = text.GetLength() * 2;
    return stream_->WriteString(text);
  }
  const std::string bytes = Utf8EncodeString(text.view());
  *expected = static_cast<int>(bytes.size());
  return stream_->Write(bytes.data(), static_cast<int>(bytes.size()));
}

XmlResult CXMLWriter::Emit(const ECString& text) {
  int expected = 0;
  const int written = Send(text, &expected);
  if (written == expected) return XML_OK;
  if (written == XML_E_OUTOFMEMORY) return XML_E_OUTOFMEMORY;  // nothing was written
  incomplete_ = true;
  return XML_E_FILE;
}

}  // namespace ashgrove
