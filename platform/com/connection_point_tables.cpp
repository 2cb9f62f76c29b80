// The connection-point interfaces as the marshaller carries them: member tables whose arguments
// are automation values (an interface id as its text, the sink as VT_UNKNOWN, the cookie as VT_UI4).
#include "platform/com/connection_point_tables.h"

#include "platform/com/bstr.h"

namespace platform::com {

namespace {

HRESULT Find(void* object, VARIANT* args, VARIANT* result) {
  IID iid;
  if (IIDFromString(args[0].bstrVal ? args[0].bstrVal : u"", &iid) != S_OK) return E_INVALIDARG;
  IConnectionPoint* point = nullptr;
  const HRESULT hr = static_cast<IConnectionPointContainer*>(object)->FindConnectionPoint(iid, &point);
  if (SUCCEEDED(hr)) result->vt = VT_UNKNOWN, result->punkVal = point;
  return hr;
}

HRESULT Interface(void* object, VARIANT*, VARIANT* result) {
  IID iid;
  const HRESULT hr = static_cast<IConnectionPoint*>(object)->GetConnectionInterface(&iid);
  if (SUCCEEDED(hr)) result->vt = VT_BSTR, result->bstrVal = AllocBstr(platform::guid::FormatW(iid));
  return hr;
}

HRESULT Container(void* object, VARIANT*, VARIANT* result) {
  IConnectionPointContainer* container = nullptr;
  const HRESULT hr = static_cast<IConnectionPoint*>(object)->GetConnectionPointContainer(&container);
  if (SUCCEEDED(hr)) result->vt = VT_UNKNOWN, result->punkVal = container;
  return hr;
}

HRESULT Advise(void* object, VARIANT* args, VARIANT* result) {
  DWORD cookie = 0;
  const HRESULT hr = static_cast<IConnectionPoint*>(object)->Advise(args[0].punkVal, &cookie);
  if (SUCCEEDED(hr)) result->vt = VT_UI4, result->ulVal = cookie;
  return hr;
}

HRESULT Unadvise(void* object, VARIANT* args, VARIANT*) {
  return static_cast<IConnectionPoint*>(object)->Unadvise(args[0].ulVal);
}

}  // namespace

std::vector<const InterfaceTable*> ConnectionPointTables() {
  static const InterfaceTable container{IID_IConnectionPointContainer, u"IConnectionPointContainer", InterfaceKind::Custom,
                                        {{1, u"FindConnectionPoint", {VT_BSTR}, VT_UNKNOWN, DISPATCH_METHOD, &Find}}};
  static const InterfaceTable point{IID_IConnectionPoint, u"IConnectionPoint", InterfaceKind::Custom,
                                    {{1, u"GetConnectionInterface", {}, VT_BSTR, DISPATCH_METHOD, &Interface},
                                     {2, u"GetConnectionPointContainer", {}, VT_UNKNOWN, DISPATCH_METHOD, &Container},
                                     {3, u"Advise", {VT_UNKNOWN}, VT_UI4, DISPATCH_METHOD, &Advise},
                                     {4, u"Unadvise", {VT_UI4}, VT_EMPTY, DISPATCH_METHOD, &Unadvise}}};
  return {&container, &point};
}

}  // namespace platform::com
