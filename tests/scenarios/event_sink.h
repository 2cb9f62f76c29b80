// Clients' sinks for the stack server's test events; PingSink records each Ping it receives.
#pragma once

#include <atomic>
#include <vector>

#include "platform/com/event_sink.h"
#include "tarnwell/server/testing/test_automation.h"

namespace scenarios {

// A sink of the test class's events.
class TestEventsSink : public platform::com::EventSinkBase {
 public:
  TestEventsSink() : EventSinkBase(tarnwell::testing::DIID__ITarnwellTestEvents) {}
};

class PingSink : public TestEventsSink {
 public:
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (dispid != tarnwell::testing::kDispPing || !params || params->cArgs != 1 || params->rgvarg[0].vt != VT_I4)
      return DISP_E_MEMBERNOTFOUND;
    pings.push_back(params->rgvarg[0].lVal);
    return S_OK;
  }

  std::vector<LONG> pings;
};

// Connects the sink to the object's events: the connection point (released by the caller) and
// the cookie.
inline HRESULT ConnectPings(IUnknown* object, IUnknown* sink, IConnectionPoint** point, DWORD* cookie) {
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  hr = container->FindConnectionPoint(tarnwell::testing::DIID__ITarnwellTestEvents, point);
  container->Release();
  if (FAILED(hr)) return hr;
  hr = (*point)->Advise(sink, cookie);
  if (FAILED(hr)) {
    (*point)->Release();
    *point = nullptr;
  }
  return hr;
}

}  // namespace scenarios
