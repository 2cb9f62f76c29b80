#include "platform/com/proxy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/connection_point.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace platform::com {

namespace {

struct FacetMakers {
  std::mutex mutex;
  std::vector<std::pair<IID, FacetMaker>> makers;
};

FacetMakers& Makers() {
  static auto* makers = new FacetMakers;
  return *makers;
}

using DispatchFacet = DualProxy<IDispatch>;

// Members of the connection-point interfaces as they cross (see connection_point_tables.cpp).
enum : DISPID {
  kFindConnectionPoint = 1,
  kEnumConnectionPoints = 2,
  kGetConnectionInterface = 1,
  kGetContainer,
  kAdvise,
  kUnadvise,
  kEnumConnections
};

HRESULT TakeInterface(VARIANT& result, REFIID iid, void** out) {
  HRESULT hr = E_NOINTERFACE;
  if ((result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal) hr = result.punkVal->QueryInterface(iid, out);
  VariantClear(&result);
  return hr;
}

class ContainerFacet final : public Facet<IConnectionPointContainer> {
 public:
  using Facet::Facet;
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (!points) return E_POINTER;
    *points = nullptr;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(IID_IConnectionPointContainer, kEnumConnectionPoints, &result, {});
    if (FAILED(hr)) return hr;
    std::vector<IConnectionPoint*> items;
    if (result.vt == (VT_ARRAY | VT_UNKNOWN)) {
      LONG upper = -1;
      SafeArrayGetUBound(result.parray, 1, &upper);
      for (LONG i = 0; i <= upper; ++i) {
        IUnknown* element = nullptr;
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(SafeArrayGetElement(result.parray, &i, &element)) && element) {
          if (SUCCEEDED(element->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&point))))
            items.push_back(point);
          element->Release();
        }
      }
    }
    VariantClear(&result);
    return MakePointsEnumerator(std::move(items), points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    Bstr text(platform::guid::FormatW(iid));
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(IID_IConnectionPointContainer, kFindConnectionPoint, &result, {In(text.get())});
    if (FAILED(hr)) return hr;
    return TakeInterface(result, IID_IConnectionPoint, reinterpret_cast<void**>(point));
  }
};

class PointFacet final : public Facet<IConnectionPoint> {
 public:
  using Facet::Facet;
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(IID_IConnectionPoint, kGetConnectionInterface, &result, {});
    if (SUCCEEDED(hr)) hr = result.vt == VT_BSTR && IIDFromString(result.bstrVal, iid) == S_OK ? S_OK : E_UNEXPECTED;
    VariantClear(&result);
    return hr;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    *container = nullptr;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(IID_IConnectionPoint, kGetContainer, &result, {});
    if (FAILED(hr)) return hr;
    return TakeInterface(result, IID_IConnectionPointContainer, reinterpret_cast<void**>(container));
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(IID_IConnectionPoint, kAdvise, &result, {In(sink)});
    if (SUCCEEDED(hr) && result.vt == VT_UI4) *cookie = result.ulVal;
    VariantClear(&result);
    return hr;
  }
  HRESULT Unadvise(DWORD cookie) override {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_UI4;
    arg.ulVal = cookie;
    return Call(IID_IConnectionPoint, kUnadvise, nullptr, {arg});
  }
  HRESULT EnumConnections(IEnumConnections** connections) override {
    if (!connections) return E_POINTER;
    *connections = nullptr;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(IID_IConnectionPoint, kEnumConnections, &result, {});
    if (FAILED(hr)) return hr;
    std::vector<CONNECTDATA> items;
    if (result.vt == (VT_ARRAY | VT_VARIANT)) {
      LONG upper = -1;
      SafeArrayGetUBound(result.parray, 1, &upper);
      for (LONG i = 0; i + 1 <= upper; i += 2) {
        VARIANT sink, cookie;
        VariantInit(&sink), VariantInit(&cookie);
        LONG next = i + 1;
        if (SUCCEEDED(SafeArrayGetElement(result.parray, &i, &sink)) &&
            SUCCEEDED(SafeArrayGetElement(result.parray, &next, &cookie)) && sink.vt == VT_UNKNOWN && sink.punkVal &&
            cookie.vt == VT_UI4) {
          sink.punkVal->AddRef();
          items.push_back({sink.punkVal, cookie.ulVal});
        }
        VariantClear(&sink);
        VariantClear(&cookie);
      }
    }
    VariantClear(&result);
    return MakeConnectionsEnumerator(std::move(items), connections);
  }
};

FacetBase* MakeFacet(ProxyObject* owner, REFIID iid) {
  if (iid == IID_IDispatch) return new DispatchFacet(owner);
  if (iid == IID_IConnectionPointContainer) return new ContainerFacet(owner);
  if (iid == IID_IConnectionPoint) return new PointFacet(owner);
  {
    FacetMakers& makers = Makers();
    std::lock_guard lock(makers.mutex);
    for (const auto& [known, make] : makers.makers)
      if (known == iid) return make(owner);
  }
  const InterfaceTable* table = FindInterfaceTable(iid);
  if (table && table->kind == InterfaceKind::Dispinterface) return new DispatchFacet(owner);
  return nullptr;
}

}  // namespace

void RegisterProxyFacet(const IID& iid, FacetMaker make) {
  FacetMakers& makers = Makers();
  std::lock_guard lock(makers.mutex);
  makers.makers.emplace_back(iid, make);
}

ProxyObject::ProxyObject(std::shared_ptr<Channel> channel, std::uint64_t id) : channel_(std::move(channel)), id_(id) {}

ProxyObject::~ProxyObject() {
  for (auto& [iid, facet] : facets_) delete facet;
}

bool ProxyObject::TryAddRef() {
  ULONG now = refs_.load();
  while (now != 0)
    if (refs_.compare_exchange_weak(now, now + 1)) return true;
  return false;
}

ULONG ProxyObject::Release() {
  const ULONG left = --refs_;
  if (left == 0) {
    channel_->DropProxy(this, id_, owed_.exchange(0));
    delete this;
  }
  return left;
}

HRESULT ProxyObject::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IProxyIdentity) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  {
    std::lock_guard lock(mutex_);
    for (auto& [known, facet] : facets_) {
      if (known == iid) {
        *object = facet->Interface();
        AddRef();
        return S_OK;
      }
    }
  }
  if (HRESULT hr = channel_->QueryInterface(id_, iid); FAILED(hr)) return hr;
  FacetBase* made = MakeFacet(this, iid);
  if (!made) return E_NOINTERFACE;
  std::lock_guard lock(mutex_);
  for (auto& [known, facet] : facets_) {
    if (known == iid) {  // another thread made it meanwhile
      delete made;
      made = facet;
      break;
    }
  }
  if (std::none_of(facets_.begin(), facets_.end(), [&](const auto& f) { return f.second == made; }))
    facets_.emplace_back(iid, made);
  *object = made->Interface();
  AddRef();
  return S_OK;
}

HRESULT CallThroughProxy(ProxyObject* owner, REFIID iid, DISPID dispid, VARIANT* result,
                         std::initializer_list<VARIANT> args) {
  // DISPPARAMS hold the last argument first.
  std::vector<VARIANT> reversed(args.begin(), args.end());
  std::reverse(reversed.begin(), reversed.end());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return owner->channel().Invoke(owner->id(), iid, dispid, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                                 nullptr, nullptr);
}

namespace {

VARIANT Make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

}  // namespace

VARIANT In(LONG value) {
  VARIANT v = Make(VT_I4);
  v.lVal = value;
  return v;
}
VARIANT In(SHORT value) {
  VARIANT v = Make(VT_I2);
  v.iVal = value;
  return v;
}
VARIANT In(BSTR value) {
  VARIANT v = Make(VT_BSTR);
  v.bstrVal = value;
  return v;
}
VARIANT In(const VARIANT& value) { return value; }
VARIANT In(IUnknown* value) {
  VARIANT v = Make(VT_UNKNOWN);
  v.punkVal = value;
  return v;
}
VARIANT Out(LONG* value) {
  VARIANT v = Make(VT_BYREF | VT_I4);
  v.plVal = value;
  return v;
}
VARIANT Out(BSTR* value) {
  VARIANT v = Make(VT_BYREF | VT_BSTR);
  v.pbstrVal = value;
  return v;
}
VARIANT Out(VARIANT* value) {
  VARIANT v = Make(VT_BYREF | VT_VARIANT);
  v.pvarVal = value;
  return v;
}

}  // namespace platform::com
