// The two radio machines that a benchmark's runs share: made once, on first use, for the run.
#pragma once

#include <string>

#include "tarnwell/stack/obex/interop/radio_machines.h"

namespace bench {

inline tarnwell::interop::RadioMachines& Pair(std::string* error) {
  static tarnwell::interop::RadioMachines machines;
  static const bool up = machines.Add(error) == 0 && machines.Add(error) == 1;
  if (!up && error->empty()) *error = "the machines did not come up";
  return machines;
}

}  // namespace bench
