// Clients' sinks for the stack server's test events; PingSink records each Ping it receives.
#pragma once

#include <atomic>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "tarnwell/server/testing/test_automation.h"

namespace scenarios {

// A sink of the test class's events: the interface's answers that every sink gives alike.
class TestEventsSink : public platform::com::ObjectRoot<IDispatch> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == tarnwell::testing::DIID__ITarnwellTestEvents) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return ObjectRoot<IDispatch>::QueryInterface(iid, object);
  }
  HRESULT GetTypeInfoCount(UINT* count) override { return platform::com::NoTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override { return platform::com::NoTypeInfo(info); }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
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
