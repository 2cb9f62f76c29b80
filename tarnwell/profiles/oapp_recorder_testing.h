// Test support for the object-exchange servers: an application callback that records what the
// server asked or told it and answers as the test set (authorised unless told otherwise).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/profiles/oapp_authorization.h"

namespace tarnwell::testing {

struct OappEvent {
  UINT32 event = 0;
  UINT32 value = 0;
  std::u16string text;
};

class OappRecorder {
 public:
  // No events, every answer AUTHORIZED.
  static void Reset() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().events.clear();
    State().answers.clear();
  }
  static void ClearEvents() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().events.clear();
  }
  static void Answer(UINT32 event, tOAPP_AUTHORIZATION answer) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().answers[event] = answer;
  }
  // The application callback of the servers.
  static tOAPP_AUTHORIZATION Record(UINT32 event, const BD_ADDR, const DEV_CLASS, const BYTE*, UINT32 value,
                                    const WCHAR* text) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().events.push_back({event, value, text ? std::u16string(text) : std::u16string()});
    const auto found = State().answers.find(event);
    return found == State().answers.end() ? OAPP_AUTHORIZED : found->second;
  }
  static std::vector<UINT32> Events() {
    std::lock_guard<std::mutex> guard(State().lock);
    std::vector<UINT32> out;
    for (const OappEvent& e : State().events) out.push_back(e.event);
    return out;
  }
  // The last event of that number (all zero when there was none).
  static OappEvent Last(UINT32 event) {
    std::lock_guard<std::mutex> guard(State().lock);
    for (auto it = State().events.rbegin(); it != State().events.rend(); ++it)
      if (it->event == event) return *it;
    return {};
  }

 private:
  struct Shared {
    std::mutex lock;
    std::vector<OappEvent> events;
    std::map<UINT32, tOAPP_AUTHORIZATION> answers;
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
};

}  // namespace tarnwell::testing
