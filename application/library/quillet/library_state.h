// The library's process-wide settings: which side of a synchronisation this process plays, the
// partner whose files the stores use, and the flag that asks a running store operation to stop.
#pragma once

#include <atomic>
#include <cstdint>

#include "application/library/quillet/wide_text.h"

namespace quillet {

// 1: the client folder set, 0: the server folder set.
extern int g_isClient;
// Part of the per-partner folder name (see GetSaveFilePrefix).
extern WString g_partnerName;
// Non-zero asks the running store operation to stop; may be set from any thread.
extern std::atomic<std::intptr_t> g_abortFlag;

inline bool AbortRequested() { return g_abortFlag.load() != 0; }

}  // namespace quillet
