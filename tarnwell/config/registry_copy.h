// Copies of registry trees, used to back up, restore and mirror configuration trees.
#pragma once

#include "platform/registry/registry.h"

namespace tarnwell {

// Copies every value of source into destination (same name, type and data; a value of the same
// name is overwritten), whatever its size.
void BtCopyRegistryValues(HKEY source, HKEY destination);

// Copies the values, then every subkey recursively (created in the destination as needed).
// Nothing in the destination is removed. A subkey that cannot be opened in the source or created
// in the destination is skipped with all below it. The source needs read access, the destination
// the right to set values and create subkeys.
void BtCopyRegistryTree(HKEY source, HKEY destination);

}  // namespace tarnwell
