// The threads that answer calls from other processes: a pool that grows when every thread is busy
// (a call may wait on a call back into this process), each thread in the multithreaded
// apartment.
#pragma once

#include <functional>

namespace platform::com {

void RunOnPool(std::function<void()> work);

}  // namespace platform::com
