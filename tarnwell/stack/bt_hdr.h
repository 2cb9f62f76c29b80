// The header every stack message starts with. A message is a GKI buffer whose user area begins
// with this header, followed by the layer's data.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

struct BT_HDR {
  UINT16 event;           // high byte: the event class that selects the receiving layer
  UINT16 len;
  UINT16 offset;
  UINT16 layer_specific;
};
static_assert(sizeof(BT_HDR) == 8);

inline constexpr UINT16 BT_EVT_MASK = 0xFF00;

}  // namespace tarnwell
