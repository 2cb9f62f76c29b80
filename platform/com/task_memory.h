// The COM task allocator: memory that one side allocates and the other frees (out-parameters,
// PROPVARIANT strings). It is the C heap, so a block from malloc (SHGetKnownFolderPath's path, for
// one) may be given to CoTaskMemFree and the other way round.
#pragma once

#include "platform/base/types.h"

// A block of at least `size` bytes, null when out of memory. A size of 0 still gives a block.
LPVOID CoTaskMemAlloc(SIZE_T size);
// Grows or shrinks the block, keeping its bytes up to the smaller size; null when out of memory,
// the old block then left as it was. A null block allocates; a size of 0 frees the block and gives
// null.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
// Null is allowed.
void CoTaskMemFree(LPVOID block);
