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
  XmlResult result = writer_ ? writer_->Begin(stream, flags) : XML_E_OUTOFMEMORY;
  if (result == XML_E_OUTOFMEMORY) {
    // Not begun: a later Begin may try again.
    writer_.reset();
    ownedStream_.reset();
    return result;
  }
  stream_ = stream;
  keepStack_ = true;
  elements_.clear();
  pendingStartTag_ = false;
  pendingAttributes_.Clear();
  return result;
}

XmlResult ECXMLGenerator::EndDocument() {
  if (!writer_) return XML_E_STATE;
  XmlResult result = elements_.empty() ? XML_OK : XML_E_STATE;
  if (XmlResult ended = writer_->End(); ended != XML_OK && result == XML_OK) result = ended;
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

XmlResult ECXMLGenerator::FlushPendingStartTag() {
  if (!pendingStartTag_) return XML_OK;
  const XmlResult written = writer_->WriteStartTag(pendingName_, pendingAttributes_, false);
  if (written == XML_E_OUTOFMEMORY) return written;  // still pending: nothing was written
  pendingStartTag_ = false;
  pendingAttributes_.Clear();
  return written;
}

// A short write (XML_E_FILE) does not stop the document's structure: the operation goes on, and
// the first failure is its answer.
XmlResult ECXMLGenerator::WriteElement(const ECString& name, ECAttributeList& attributes) {
  if (!writer_) return XML_E_STATE;
  const XmlResult flushed = FlushPendingStartTag();
  if (flushed == XML_E_OUTOFMEMORY) return flushed;
  const XmlResult written = XmlNoThrow([&] {
    elements_.push_back(name);
    const XmlResult started = writer_->WriteStartTag(name, attributes, false);
    if (started == XML_E_OUTOFMEMORY) elements_.pop_back();
    return started;
  });
  return flushed != XML_OK ? flushed : written;
}

XmlResult ECXMLGenerator::StartElement(const ECString& name) {
  if (!writer_) return XML_E_STATE;
  const XmlResult flushed = FlushPendingStartTag();
  if (flushed == XML_E_OUTOFMEMORY) return flushed;
  const XmlResult started = XmlNoThrow([&] {
    ECString pending = name;
    elements_.push_back(name);
    pendingName_ = std::move(pending);
    pendingAttributes_.Clear();
    pendingStartTag_ = true;
    return XML_OK;
  });
  return flushed != XML_OK ? flushed : started;
}

XmlResult ECXMLGenerator::AddAttribute(const WCHAR* name, const WCHAR* value) {
  if (!pendingStartTag_ || name == nullptr || value == nullptr) return XML_E_STATE;
  return XmlNoThrow([&] { return pendingAttributes_.Append(ECString(name), ECString(value)); });
}

XmlResult ECXMLGenerator::EndElement(const ECString&) {
  if (!writer_ || elements_.empty()) return XML_E_STATE;
  const XmlResult written = pendingStartTag_ ? writer_->WriteStartTag(pendingName_, pendingAttributes_, true)
                                             : writer_->WriteEndTag(elements_.back());
  if (written == XML_E_OUTOFMEMORY) return written;  // the element stays open
  if (pendingStartTag_) {
    pendingStartTag_ = false;
    pendingAttributes_.Clear();
  }
  elements_.pop_back();
  return written;
}

XmlResult ECXMLGenerator::CharactersStream(ECStream* stream) {
  if (!writer_) return XML_E_STATE;
  const XmlResult flushed = FlushPendingStartTag();
  if (flushed == XML_E_OUTOFMEMORY) return flushed;
  const XmlResult written = writer_->WriteTextStream(stream);
  return flushed != XML_OK ? flushed : written;
}

XmlResult ECXMLGenerator::Characters(const ECString& text) {
  if (!writer_) return XML_E_STATE;
  const XmlResult flushed = FlushPendingStartTag();
  if (flushed == XML_E_OUTOFMEMORY) return flushed;
  const XmlResult written = writer_->WriteText(text);
  return flushed != XML_OK ? flushed : written;
}

int ECXMLGenerator::GetOutputSize() { return stream_ != nullptr ? stream_->GetSize() : XML_NO_SIZE; }

}  // namespace ashgrove
