// How the object-exchange servers carry calls from other threads to the BTU task, where their
// control blocks live: waited for, unless the caller holds the lock that the task's callbacks into
// the services take (then only handed over).
#pragma once

#include <functional>

namespace tarnwell {

// caller_holds_lock may be null (nobody holds it). Only a lack of GKI buffers stops the hand-over;
// it is tried again a while, then traced under the profile's name.
void ProfileOnBtu(bool (*caller_holds_lock)(), const std::function<void()>& work, const char* profile);

}  // namespace tarnwell
