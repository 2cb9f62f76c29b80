// Feeds arbitrary documents to the parser and the folder-listing handler, through the tokenizer's
// chunked reads.
#include <cstddef>
#include <cstdint>

#include "application/library/ftp/filexfer/xml/ec_memory_file.h"
#include "application/library/ftp/filexfer/xml/ftp_doc_handler.h"
#include "application/library/ftp/filexfer/xml/sax_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  ashgrove::ECMemoryFile document;
  document.Write(data, static_cast<int>(size));
  document.Open(nullptr, u"rb");
  ashgrove::CFileInfoList list;
  ashgrove::CXcbFtpDocHandler handler(list);
  ashgrove::ECSAXXMLParser parser;
  parser.SetDocumentHandler(&handler);
  parser.ParseStream(&document);
  return 0;
}
