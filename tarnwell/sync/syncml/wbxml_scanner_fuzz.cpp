// Fuzz target of the WBXML scanner, over SyncML documents and (second bit of the first byte)
// device-information documents.
#include "tarnwell/sync/syncml/scanner_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwell;
  if (size < 1) return 0;
  FuzzScanner((data[0] & 2) != 0 ? smltk_WbxmlDevInfScannerCreate : smltk_WbxmlScannerCreate, data, size);
  return 0;
}
