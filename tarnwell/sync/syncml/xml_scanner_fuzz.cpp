// Fuzz target of the XML scanner.
#include "tarnwell/sync/syncml/scanner_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnwell::FuzzScanner(tarnwell::smltk_XmlScannerCreate, data, size);
  return 0;
}
