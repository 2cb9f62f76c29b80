// A client's event sink for the automation tests: answers to one event interface and logs each
// event as "<sink>:<dispid>:<arguments in declared order>".
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/event_sink.h"
#include "platform/com/object.h"
#include "platform/com/safearray.h"

namespace tarnwell::automation::testing {

using platform::com::ByteArrayBytes;
using platform::com::EventSinkBase;

// What every sink of a test saw, in order: "<sink>:<dispid>:<first argument>".
struct Log {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void Add(std::string line) {
    {
      std::lock_guard guard(lock);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }
  std::vector<std::string> Take() {
    std::lock_guard guard(lock);
    return std::exchange(lines, {});
  }
  // Waits (on a condition, not a clock) until n lines are there.
  void WaitFor(std::size_t n) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return lines.size() >= n; });
  }
};

inline std::string ArgTextOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4: return std::to_string(v.lVal);
    case VT_I2: return "s" + std::to_string(v.iVal);
    case VT_ARRAY | VT_UI1: return "bytes" + std::to_string(ByteArrayBytes(v.parray).size());
    default: return "vt" + std::to_string(v.vt);
  }
}

class RecordingSink final : public EventSinkBase {
 public:
  RecordingSink(Log& log, std::string name, const IID& events)
      : EventSinkBase(events), log_(log), name_(std::move(name)) {}
  HRESULT Invoke(DISPID dispid, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    std::string line = name_ + ":" + std::to_string(dispid);
    // rgvarg holds the last argument first.
    for (UINT i = params->cArgs; i-- > 0;) line += ":" + ArgTextOf(params->rgvarg[i]);
    if (lcid != 0x400 || flags != DISPATCH_METHOD) line += ":bad-call";
    log_.Add(line);
    if (onEvent) onEvent();
    return answer;
  }
  HRESULT answer = S_OK;
  std::function<void()> onEvent;

 private:
  Log& log_;
  std::string name_;
};

// A new object with one reference for the test.
template <class T>
T* Make() {
  T* object = new T();
  object->AttachToModule(platform::com::ModuleLocking::None);
  object->AddRef();
  return object;
}

inline RecordingSink* NewSink(Log& log, const std::string& name, const IID& events) {
  auto* sink = new RecordingSink(log, name, events);
  sink->AddRef();
  return sink;
}

// Releases the test's reference once it is the sink's last: a detached event thread that has
// just called the sink may still be letting go of its own references. The count left (0 when
// the sink went; more only when others still held it after ten seconds).
inline ULONG ReleaseLast(IUnknown* sink) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    sink->AddRef();
    if (sink->Release() == 1 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::yield();
  }
  return sink->Release();
}

// Advises the object's event point; the cookie.
template <class T>
DWORD Advise(T* object, IUnknown* sink) {
  DWORD cookie = 0;
  EXPECT_EQ(object->events().Advise(sink, &cookie), S_OK);
  return cookie;
}

}  // namespace tarnwell::automation::testing
