// Turns start tags, end tags and text into the bytes of a folder-listing document on a stream,
// one element per line, indented by three blanks per open element.
#pragma once

#include <cstdint>

#include "application/library/ftp/filexfer/xml/ec_attribute_list.h"
#include "application/library/ftp/filexfer/xml/ec_stream.h"
#include "application/library/ftp/filexfer/xml/ec_string.h"

namespace ashgrove {

inline constexpr std::uint32_t XML_WRITE_UTF8 = 0x1;  // else the text is written as UTF-16 units

// The prolog of every document the writer makes.
inline constexpr std::u16string_view kFolderListingProlog =
    u"<?xml version=\"1.0\"?>\r\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\r\n";

class CXMLWriterBase {
 public:
  virtual ~CXMLWriterBase() = default;
  virtual XmlResult Begin(ECStream* stream, std::uint32_t flags) = 0;
  virtual XmlResult End() = 0;
  virtual XmlResult WriteStartTag(const ECString& name, ECAttributeList& attributes, bool selfClosing) = 0;
  virtual XmlResult WriteEndTag(const ECString& name) = 0;
  virtual XmlResult WriteTextStream(ECStream* stream) = 0;
  virtual XmlResult WriteText(const ECString& text) = 0;
};

// Every operation answers XML_E_OUTOFMEMORY when memory runs out before it wrote anything, and
// XML_E_FILE when the stream took fewer bytes than it was given; End answers XML_E_FILE when any
// write of the document came up short, so a document with a gap is never taken for whole.
class CXMLWriter : public CXMLWriterBase {
 public:
  // Keeps the stream (not owned) and writes the prolog.
  XmlResult Begin(ECStream* stream, std::uint32_t flags) override;
  // Writes the final line end and forgets the stream.
  XmlResult End() override;
  XmlResult WriteStartTag(const ECString& name, ECAttributeList& attributes, bool selfClosing) override;
  XmlResult WriteEndTag(const ECString& name) override;
  // Copies a stream's text: chunks whose second byte is 0 are UTF-16, others in the machine's
  // ANSI code page.
  XmlResult WriteTextStream(ECStream* stream) override;
  // Entity-encodes the text and writes it.
  XmlResult WriteText(const ECString& text) override;
  // Writes the text as it stands; the stream's result.
  virtual int WriteRaw(const ECString& text);

 private:
  // Writes the text as it stands: the stream's result, and in *expected the bytes it was given.
  int Send(const ECString& text, int* expected);
  // Writes the text as it stands; XML_E_FILE, remembered for End, when the stream took less.
  XmlResult Emit(const ECString& text);

  ECStream* stream_ = nullptr;
  std::uint32_t flags_ = 0;
  bool incomplete_ = false;  // a write of this document came up short
  ECString indent_;
  ECString lastOpened_;
};

}  // namespace ashgrove
