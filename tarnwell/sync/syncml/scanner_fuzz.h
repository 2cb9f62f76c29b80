// The body of the scanner fuzz targets: reads every token of the input, pushing some back. The
// first byte chooses the DevInf tag table (and what `create` makes of it); the rest is the
// document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarnwell/sync/syncml/scanner.h"
#include "tarnwell/sync/syncml/toolkit_state.h"

namespace tarnwell {

using ScannerCreate = tSMLTK_RET (*)(const BYTE* end, const BYTE** position, tSMLTK_SCANNER** scanner);

inline void FuzzScanner(ScannerCreate create, const uint8_t* data, size_t size) {
  if (size < 1) return;
  tSMLTK_GLOBAL global{};
  global.options.version = (data[0] & 1) != 0 ? SMLTK_VERSION_1_2 : SMLTK_VERSION_1_1;
  smltk_SetGlobal(&global);
  const BYTE* position = data + 1;
  tSMLTK_SCANNER* scanner = nullptr;
  if (create(data + size, &position, &scanner) == SMLTK_OK) {
    for (int i = 0; i < 100000 && scanner->NextToken() == SMLTK_OK; ++i) {
      if (i % 7 == 3 && scanner->PushBack() == SMLTK_OK && scanner->NextToken() != SMLTK_OK) break;
    }
    scanner->Destroy();
  }
  smltk_SetGlobal(nullptr);
}

}  // namespace tarnwell
