/*
 * Counts the calls running in the registered object, so that a change of registration can wait
 * until none is left. The mutex guards the pointer and the count, but is released during the call
 * itself.
 */
#include "tarnwell/server/security_callback.h"

#include <condition_variable>
#include <mutex>

namespace tarnwell {
namespace {

struct Registration {
  std::mutex lock;
  std::condition_variable idle;
  CBTSecurityCallback* object = nullptr;
  int callsInProgress = 0;
};

Registration& TheRegistration() {
  static Registration* registration = new Registration;
  return *registration;
}

}  // namespace

void SecSetCallbackObject(CBTSecurityCallback* object) {
  Registration& r = TheRegistration();
  std::unique_lock<std::mutex> guard(r.lock);
  r.object = object;
  // Must not be reached from inside a SecWithCallbackObject call: that call's own count would keep
  // this wait from ever ending.
  r.idle.wait(guard, [&] { return r.callsInProgress == 0; });
}

void SecDropCallbackObject(CBTSecurityCallback* object) {
  Registration& r = TheRegistration();
  std::unique_lock<std::mutex> guard(r.lock);
  if (r.object != object) return;
  r.object = nullptr;
  r.idle.wait(guard, [&] { return r.callsInProgress == 0; });
}

HRESULT SecWithCallbackObject(const std::function<HRESULT(CBTSecurityCallback&)>& call) {
  Registration& r = TheRegistration();
  CBTSecurityCallback* object = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.object) return E_NOINTERFACE;
    object = r.object;
    ++r.callsInProgress;
  }
  HRESULT hr = E_FAIL;
  try {
    hr = call(*object);
  } catch (...) {
    // Swallowed so that the count below still goes down; an escaping exception would leave later
    // changes of registration waiting forever.
    hr = E_FAIL;
  }
  std::lock_guard<std::mutex> guard(r.lock);
  if (--r.callsInProgress == 0) r.idle.notify_all();
  return hr;
}

}  // namespace tarnwell
