/*
 * Brackets automation methods with the code semaphore and delivers their events to client sinks. A
 * per-thread depth count tells FireWhenFree whether to run an event or queue it, and the outermost
 * MethodScope runs the queue in order. FireEvent hands each sink of a connection point to
 * InvokeSink, which builds the argument block.
 */
#include "tarnwell/automation/automation_method.h"

#include <utility>
#include <vector>

#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell::automation {

namespace {

// The events held back on this thread while its method holds the code semaphore.
thread_local int t_methodDepth = 0;
thread_local std::vector<std::function<void()>>* t_heldEvents = nullptr;

}  // namespace

MethodScope::MethodScope() {
  CMyExeModule::WaitCodeSemaphore();
  ++t_methodDepth;
}

MethodScope::~MethodScope() {
  --t_methodDepth;
  CMyExeModule::ReleaseCodeSemaphore();
  if (t_methodDepth != 0 || !t_heldEvents) return;
  std::vector<std::function<void()>>* held = t_heldEvents;
  // Cleared before the loop, so a handler that enters a new MethodScope on this thread queues into
  // a fresh vector, not the one being walked.
  t_heldEvents = nullptr;
  for (auto& fire : *held) fire();
  delete held;
}

void FireWhenFree(std::function<void()> fire) {
  if (t_methodDepth == 0) {
    fire();
    return;
  }
  if (!t_heldEvents) t_heldEvents = new std::vector<std::function<void()>>;
  t_heldEvents->push_back(std::move(fire));
}

HRESULT HubResult(LONG status, const char* method, bool oneMeans) {
  // A status such as 0x81000005 is negative as a LONG and leaves here; 2, or 1 without oneMeans,
  // ends as E_FAIL.
  if (status <= 0) return status;
  if (status == 1 && oneMeans) return S_FALSE;
  TracePrintf(TRACE_TYPE_ERROR, "%s: hub status %d returned as E_FAIL", method, static_cast<int>(status));
  return E_FAIL;
}

HRESULT InvokeSink(IDispatch* sink, DISPID dispid, const EventArgs& args, VARIANT* result) {
  // DISPPARAMS hold the last argument first.
  std::vector<VARIANT> copies(args.size());
  std::size_t position = args.size();
  for (const VARIANT& arg : args) {
    // With two arguments, the first lands in copies[1] and the second in copies[0].
    VARIANT& copy = copies[--position];
    VariantInit(&copy);
    VariantCopy(&copy, &arg);
  }
  DISPPARAMS params{copies.data(), nullptr, static_cast<UINT>(copies.size()), 0};
  HRESULT hr = E_FAIL;
  try {
    hr = sink->Invoke(dispid, IID_NULL, 0x400, DISPATCH_METHOD, &params, result, nullptr, nullptr);
  } catch (...) {
    hr = E_FAIL;
  }
  for (VARIANT& copy : copies) VariantClear(&copy);
  return hr;
}

platform::com::Variant FireEvent(platform::com::ConnectionPoint& point, DISPID dispid,
                                 const EventArgs& args) {
  platform::com::Variant result;
  for (std::size_t position = point.SinkCount(); position-- > 0;) {
    IUnknown* sink = point.SinkAt(position);
    if (!sink) continue;
    const HRESULT hr = InvokeSink(static_cast<IDispatch*>(sink), dispid, args, result.Out());
    // S_FALSE removes the sink too; the reference held here lasts until the Release below.
    if (hr != S_OK) point.RemoveSink(sink);
    sink->Release();
  }
  return result;
}

}  // namespace tarnwell::automation
