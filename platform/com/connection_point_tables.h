// Member tables of IConnectionPointContainer and IConnectionPoint, through which the marshaller
// carries them between processes.
#pragma once

#include <vector>

#include "platform/com/method_table.h"

namespace platform::com {

std::vector<const InterfaceTable*> ConnectionPointTables();

}  // namespace platform::com
