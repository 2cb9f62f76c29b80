// The method pattern of the automation classes and the firing of their events.
//
// A method runs inside MethodScope: it waits on the code semaphore "Local\CodeSemaphore" and
// releases it at the end. A hub operation may report at once on the calling thread (a discovery
// already done, a refusal); the event that such a report raises is held back until the method has
// released the semaphore, so that a client's handler may call the server again. Events fired on
// any other thread go out at once.
#pragma once

#include <functional>
#include <vector>

#include "platform/com/connection_point.h"
#include "platform/com/variant.h"

namespace tarnwell::automation {

// An event's arguments in declaration order.
using EventArgs = std::vector<platform::com::Variant>;

class MethodScope {
 public:
  MethodScope();
  ~MethodScope();
  MethodScope(const MethodScope&) = delete;
  MethodScope& operator=(const MethodScope&) = delete;
};

// Runs `fire` now, or after the calling thread's MethodScope has ended when it is inside one.
void FireWhenFree(std::function<void()> fire);

// The guarded block of a method: any exception becomes E_FAIL.
template <class Body>
HRESULT Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return E_FAIL;
  }
}

// A hub status as a method's HRESULT: 0 and the hub's failure statuses (0x810000nn,
// 0x810001nn and other negative values) pass unchanged; 1 becomes S_FALSE where the method gives
// it a meaning (`oneMeans`); any other positive status would read as success and becomes E_FAIL,
// traced with the method's name.
HRESULT HubResult(LONG status, const char* method, bool oneMeans = false);

// Invokes event `dispid` on every sink of the point, from the last position to the first, each
// with its own copy of `args` (in declaration order). A sink that answers anything but S_OK is
// removed from the point. The result of the last sink called (VT_EMPTY when none was).
platform::com::Variant FireEvent(platform::com::ConnectionPoint& point, DISPID dispid,
                                 const EventArgs& args);

// Invokes event `dispid` on one sink with copies of `args` (in declaration order), locale 0x400,
// DISPATCH_METHOD; the sink's answer (an exception counts as E_FAIL).
HRESULT InvokeSink(IDispatch* sink, DISPID dispid, const EventArgs& args,
                   VARIANT* result = nullptr);

}  // namespace tarnwell::automation
