#include "application/library/ftp/filexfer/xml/xml_writer.h"

#include <string>

#include "application/library/ftp/filexfer/xml/utf8.h"
#include "application/library/ftp/filexfer/xml/xml_entities.h"
#include "application/library/ftp/filexfer/xml/xml_tokenizer.h"
#include "platform/base/text.h"

namespace ashgrove {

XmlResult CXMLWriter::Begin(ECStream* stream, std::uint32_t flags) {
  stream_ = stream;
  flags_ = flags;
  indent_ = ECString();
  lastOpened_ = ECString();
  WriteRaw(ECString(kFolderListingProlog));
  return XML_OK;
}

XmlResult CXMLWriter::End() {
  WriteRaw(ECString(u"\r\n"));
  stream_ = nullptr;
  return XML_OK;
}

XmlResult CXMLWriter::WriteStartTag(const ECString& name, ECAttributeList& attributes, bool selfClosing) {
  std::u16string tag = indent_.str() + u"<" + name.str();
  for (const ECString& attribute : attributes.GetNames()) {
    const ECString* value = attributes.Lookup(attribute.view());
    tag += u" " + attribute.str() + u"=\"" + EncodeEntities(value != nullptr ? value->view() : u"") + u"\"";
  }
  tag += selfClosing ? u"/>" : u">";
  WriteRaw(ECString(std::move(tag)));
  if (indent_.IsEmpty()) indent_ = u"\n";
  if (!selfClosing) indent_ += u"   ";
  lastOpened_ = name;
  return XML_OK;
}

XmlResult CXMLWriter::WriteEndTag(const ECString& name) {
  indent_.DeleteTrailing(3);
  // An element without child elements closes on its own line.
  const std::u16string prefix = name.Equals(lastOpened_.view()) ? std::u16string() : indent_.str();
  WriteRaw(ECString(prefix + u"</" + name.str() + u">"));
  return XML_OK;
}

XmlResult CXMLWriter::WriteTextStream(ECStream* stream) {
  if (stream == nullptr) return XML_OK;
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
    WriteText(ECString(std::move(text)));
    if (n < kXmlReadChunk) break;
  }
  return XML_OK;
}

XmlResult CXMLWriter::WriteText(const ECString& text) {
  WriteRaw(ECString(EncodeEntities(text.view())));
  return XML_OK;
}

int CXMLWriter::WriteRaw(const ECString& text) {
  if (stream_ == nullptr) return 0;
  if ((flags_ & XML_WRITE_UTF8) == 0) return stream_->WriteString(text);
  const std::string bytes = Utf8EncodeString(text.view());
  return stream_->Write(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace ashgrove
