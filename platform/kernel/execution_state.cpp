#include "platform/kernel/execution_state.h"

#include <map>
#include <mutex>

#include "platform/kernel/threads.h"

namespace {

constexpr EXECUTION_STATE kKnownFlags = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED;

struct ExecutionStates {
  std::mutex lock;
  std::map<DWORD, EXECUTION_STATE> byThread;  // lasting states other than ES_CONTINUOUS alone
};

ExecutionStates& States() {
  static ExecutionStates* states = new ExecutionStates;
  return *states;
}

}  // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  if (flags & ~kKnownFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ExecutionStates& states = States();
  const DWORD thread = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(states.lock);
  const auto it = states.byThread.find(thread);
  const EXECUTION_STATE previous = it == states.byThread.end() ? ES_CONTINUOUS : it->second;
  if (flags & ES_CONTINUOUS) {
    if (flags == ES_CONTINUOUS) {
      if (it != states.byThread.end()) states.byThread.erase(it);
    } else {
      states.byThread[thread] = flags;
    }
  }
  return previous;
}

namespace platform::testing {

EXECUTION_STATE ThreadExecutionState(DWORD threadId) {
  ExecutionStates& states = States();
  std::lock_guard<std::mutex> guard(states.lock);
  const auto it = states.byThread.find(threadId);
  return it == states.byThread.end() ? ES_CONTINUOUS : it->second;
}

EXECUTION_STATE ProcessExecutionState() {
  ExecutionStates& states = States();
  std::lock_guard<std::mutex> guard(states.lock);
  EXECUTION_STATE all = 0;
  for (const auto& [thread, state] : states.byThread) all |= state & ~ES_CONTINUOUS;
  return all;
}

}  // namespace platform::testing
