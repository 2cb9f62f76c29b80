#include "application/library/ftp/filexfer/xml/xml_generator.h"

#include <new>

#include "application/library/ftp/filexfer/xml/ec_file.h"
#include "application/library/ftp/filexfer/xml/ec_memory_file.h"

namespace ashgrove {

ECXMLGenerator::~ECXMLGenerator() = default;

XmlResult ECXMLGenerator::Begin(ECStream* stream, int, std::uint32_t flags) { return BeginStream(stream, 0, 0, flags); }

XmlResult ECXMLGenerator::BeginFile(const WCHAR* path, int, int, std::uint32_t flags) {
  if (writer_) return XML_E_STATE;
  std::unique_ptr<ECStream> stream;
  if (path != nullptr) {
    auto file = std::unique_ptr<ECFile>(new (std::nothrow) ECFile());
    if (!file) return XML_E_OUTOFMEMORY;
    if (XmlResult opened = file->Open(path, u"wb"); opened != XML_OK) return opened;
    stream = std::move(file);
  } else {
    stream.reset(new (std::nothrow) ECMemoryFile());
    if (!stream) return XML_E_OUTOFMEMORY;
  }
  ownedStream_ = std::move(stream);
  borrowedStream_ = false;
  return BeginOn(ownedStream_.get(), flags);
}

XmlResult ECXMLGenerator::BeginStream(ECStream* stream, int, int, std::uint32_t flags) {
  if (writer_) return XML_E_STATE;
  if (stream == nullptr) return XML_E_STATE;
  borrowedStream_ = true;
  return BeginOn(stream, flags);
}

XmlResult ECXMLGenerator::BeginOn(ECStream* stream, std::uint32_t flags) {
  writer_.reset(new (std::nothrow) CXMLWriter());
  if (!writer_) {
    ownedStream_.reset();
    return XML_E_OUTOFMEMORY;
  }
  stream_ = stream;
  keepStack_ = true;
  elements_.clear();
  pendingStartTag_ = false;
  pendingAttributes_.Clear();
  return writer_->Begin(stream_, flags);
}

XmlResult ECXMLGenerator::EndDocument() {
  if (!writer_) return XML_E_STATE;
  XmlResult result = elements_.empty() ? XML_OK : XML_E_STATE;
  writer_->End();
  elements_.clear();
  pendingStartTag_ = false;
  pendingAttributes_.Clear();
  if (ownedStream_) {
    // A file that does not close has not kept what was written to it.
    if (XmlResult closed = ownedStream_->Close(); closed != XML_OK && result == XML_OK) result = closed;
    ownedStream_.reset();
  }
  stream_ = nullptr;
  writer_.reset();
  return result;
}

void ECXMLGenerator::FlushPendingStartTag() {
  if (!pendingStartTag_) return;
  pendingStartTag_ = false;
  writer_->WriteStartTag(pendingName_, pendingAttributes_, false);
  pendingAttributes_.Clear();
}

XmlResult ECXMLGenerator::WriteElement(const ECString& name, ECAttributeList& attributes) {
  if (!writer_) return XML_E_STATE;
  FlushPendingStartTag();
  elements_.push_back(name);
  return writer_->WriteStartTag(name, attributes, false);
}

XmlResult ECXMLGenerator::StartElement(const ECString& name) {
  if (!writer_) return XML_E_STATE;
  FlushPendingStartTag();
  pendingStartTag_ = true;
  pendingName_ = name;
  pendingAttributes_.Clear();
  elements_.push_back(name);
  return XML_OK;
}

XmlResult ECXMLGenerator::AddAttribute(const WCHAR* name, const WCHAR* value) {
  if (!pendingStartTag_ || name == nullptr || value == nullptr) return XML_E_STATE;
  pendingAttributes_.Append(ECString(name), ECString(value));
  return XML_OK;
}

XmlResult ECXMLGenerator::EndElement(const ECString&) {
  if (!writer_ || elements_.empty()) return XML_E_STATE;
  if (pendingStartTag_) {
    pendingStartTag_ = false;
    writer_->WriteStartTag(pendingName_, pendingAttributes_, true);
    pendingAttributes_.Clear();
  } else {
    writer_->WriteEndTag(elements_.back());
  }
  elements_.pop_back();
  return XML_OK;
}

XmlResult ECXMLGenerator::CharactersStream(ECStream* stream) {
  if (!writer_) return XML_E_STATE;
  FlushPendingStartTag();
  return writer_->WriteTextStream(stream);
}

XmlResult ECXMLGenerator::Characters(const ECString& text) {
  if (!writer_) return XML_E_STATE;
  FlushPendingStartTag();
  return writer_->WriteText(text);
}

int ECXMLGenerator::GetOutputSize() { return stream_ != nullptr ? stream_->GetSize() : XML_NO_SIZE; }

}  // namespace ashgrove
