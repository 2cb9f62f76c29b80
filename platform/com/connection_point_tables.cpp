// The connection-point interfaces as the marshaller carries them: member tables whose arguments
// are automation values (an interface id as its text, the sink as VT_UNKNOWN, the cookie as VT_UI4).
#include "platform/com/connection_point_tables.h"

#include "platform/com/bstr.h"
#include "platform/com/connection_point.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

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

// The container's connection points as an array of VT_UNKNOWN.
HRESULT Points(void* object, VARIANT*, VARIANT* result) {
  IEnumConnectionPoints* points = nullptr;
  HRESULT hr = static_cast<IConnectionPointContainer*>(object)->EnumConnectionPoints(&points);
  if (FAILED(hr)) return hr;
  std::vector<IConnectionPoint*> items;
  IConnectionPoint* point = nullptr;
  while (points->Next(1, &point, nullptr) == S_OK) items.push_back(point);
  points->Release();
  SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(items.size()));
  for (LONG i = 0; array && i < static_cast<LONG>(items.size()); ++i) SafeArrayPutElement(array, &i, items[i]);
  for (IConnectionPoint* item : items) item->Release();
  if (!array) return E_OUTOFMEMORY;
  result->vt = VT_ARRAY | VT_UNKNOWN, result->parray = array;
  return S_OK;
}

// The point's connections as an array of VARIANTs: sink (VT_UNKNOWN), cookie (VT_UI4), and so on.
HRESULT Connections(void* object, VARIANT*, VARIANT* result) {
  IEnumConnections* connections = nullptr;
  HRESULT hr = static_cast<IConnectionPoint*>(object)->EnumConnections(&connections);
  if (FAILED(hr)) return hr;
  std::vector<CONNECTDATA> items;
  CONNECTDATA data{};
  while (connections->Next(1, &data, nullptr) == S_OK) items.push_back(data);
  connections->Release();
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size() * 2));
  for (LONG i = 0; array && i < static_cast<LONG>(items.size()); ++i) {
    VARIANT sink, cookie;
    VariantInit(&sink), VariantInit(&cookie);
    sink.vt = VT_UNKNOWN, sink.punkVal = items[i].pUnk;
    cookie.vt = VT_UI4, cookie.ulVal = items[i].dwCookie;
    LONG at = 2 * i;
    SafeArrayPutElement(array, &at, &sink);
    ++at;
    SafeArrayPutElement(array, &at, &cookie);
  }
  for (CONNECTDATA& item : items) item.pUnk->Release();
  if (!array) return E_OUTOFMEMORY;
  result->vt = VT_ARRAY | VT_VARIANT, result->parray = array;
  return S_OK;
}

HRESULT Unadvise(void* object, VARIANT* args, VARIANT*) {
  return static_cast<IConnectionPoint*>(object)->Unadvise(args[0].ulVal);
}

}  // namespace

std::vector<const InterfaceTable*> ConnectionPointTables() {
  static const InterfaceTable container{IID_IConnectionPointContainer, u"IConnectionPointContainer", InterfaceKind::Custom,
                                        {{1, u"FindConnectionPoint", {VT_BSTR}, VT_UNKNOWN, DISPATCH_METHOD, &Find},
                                         {2, u"EnumConnectionPoints", {}, VT_ARRAY | VT_UNKNOWN, DISPATCH_METHOD, &Points}}};
  static const InterfaceTable point{IID_IConnectionPoint, u"IConnectionPoint", InterfaceKind::Custom,
                                    {{1, u"GetConnectionInterface", {}, VT_BSTR, DISPATCH_METHOD, &Interface},
                                     {2, u"GetConnectionPointContainer", {}, VT_UNKNOWN, DISPATCH_METHOD, &Container},
                                     {3, u"Advise", {VT_UNKNOWN}, VT_UI4, DISPATCH_METHOD, &Advise},
                                     {4, u"Unadvise", {VT_UI4}, VT_EMPTY, DISPATCH_METHOD, &Unadvise},
                                     {5, u"EnumConnections", {}, VT_ARRAY | VT_VARIANT, DISPATCH_METHOD, &Connections}}};
  return {&container, &point};
}

}  // namespace platform::com
