#include "application/library/ftp/filexfer/xml/document_handler.h"

namespace ashgrove {

int ECBaseErrorHandler::Error(int) { return -1; }

int ECBaseDocumentHandler::CharactersStream(std::unique_ptr<ECStream>) { return 0; }
int ECBaseDocumentHandler::Characters(const ECString& text) { return Characters(text.c_str()); }
int ECBaseDocumentHandler::Characters(const WCHAR*) { return 0; }
int ECBaseDocumentHandler::IgnorableWhitespace(const ECString&) { return 0; }
int ECBaseDocumentHandler::StartDocument() { return 0; }
int ECBaseDocumentHandler::EndDocument() { return 0; }
int ECBaseDocumentHandler::StartElement(const ECString&, ECAttributeList&) { return 0; }
int ECBaseDocumentHandler::EndElement(const ECString&) { return 0; }

}  // namespace ashgrove
