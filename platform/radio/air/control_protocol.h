// The text protocol of the air's control socket: one request per line, answered by zero or more
// lines and then "ok" or "error <why>".
//
//   list                      one line per controller:
//                             ADDR name="..." class=0xCCCCCC scan=N links=N delay=MS drop=N|all
//   vanish ADDR               the controller's radio stops (its machine died)
//   delay ADDR MS             its data frames cross MS later
//   drop ADDR COUNT|all|none  its next COUNT frames are lost; all: it goes silent
//   rssi ADDR DB              Read RSSI answers DB (-128 to 127) for its links
//   counters ADDR             commands=N events=N acl_from_host=N ... (see AirCounters)
//   shutdown                  the serving program ends
#pragma once

#include <string>
#include <string_view>

#include "platform/radio/air/air_types.h"

namespace platform::air {

class Medium;

// Runs one request on the medium (loop thread); sets *shutdown for "shutdown".
std::string HandleControlLine(Medium& medium, std::string_view line, bool* shutdown);

// The "counters" reply line, and back.
std::string FormatCounters(const AirCounters& counters);
bool ParseCounters(std::string_view line, AirCounters* counters);

}  // namespace platform::air
