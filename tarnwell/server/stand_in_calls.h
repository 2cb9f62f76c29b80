// The bodies that stand in for parts of the server not built yet (the media-player bridge, the
// video service, the HID application, outside applications' announcements, pairing follow-up,
// the device-management objects' events) note each call here, so that the callers' tests can see
// what was asked of them. The bodies that replace them drop their notes.
#pragma once

#include <string>
#include <vector>

namespace tarnwell::stand_in {

// Any thread.
void Note(std::string call);
// The calls noted since the last Take, in order.
std::vector<std::string> Take();

}  // namespace tarnwell::stand_in
