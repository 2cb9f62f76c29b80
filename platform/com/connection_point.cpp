#include "platform/com/connection_point.h"

#include <algorithm>
#include <memory>

#include "platform/com/object.h"

namespace platform::com {

namespace {

// A snapshot enumerator: the items hold a reference each (through Item::pUnk or the pointer).
template <class IEnum, class Item>
class Enumerator final : public ObjectRoot<IEnum> {
 public:
  explicit Enumerator(std::shared_ptr<std::vector<Item>> items) : items_(std::move(items)) {}

  HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && position_ < items_->size(); ++n, ++position_) {
      out[n] = (*items_)[position_];
      Unknown(out[n])->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const std::size_t left = items_->size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnum** copy) override {
    if (!copy) return E_POINTER;
    auto* made = new (std::nothrow) Enumerator(items_);
    if (!made) return E_OUTOFMEMORY;
    made->position_ = position_;
    made->AddRef();
    *copy = made;
    return S_OK;
  }

  // The items own one reference each, released with the last enumerator that shares them.
  static std::shared_ptr<std::vector<Item>> Share(std::vector<Item> items) {
    return std::shared_ptr<std::vector<Item>>(new std::vector<Item>(std::move(items)), [](std::vector<Item>* v) {
      for (Item& item : *v) Unknown(item)->Release();
      delete v;
    });
  }

 private:
  static IUnknown* Unknown(const CONNECTDATA& data) { return data.pUnk; }
  static IUnknown* Unknown(IConnectionPoint* point) { return point; }

  std::shared_ptr<std::vector<Item>> items_;
  std::size_t position_ = 0;
};

template <class IEnum, class Item>
HRESULT MakeEnumerator(std::vector<Item> items, IEnum** out) {
  using E = Enumerator<IEnum, Item>;
  auto* made = new (std::nothrow) E(E::Share(std::move(items)));
  if (!made) return E_OUTOFMEMORY;
  made->AddRef();
  *out = made;
  return S_OK;
}

}  // namespace

HRESULT MakeConnectionsEnumerator(std::vector<CONNECTDATA> items, IEnumConnections** out) {
  if (!out) return E_POINTER;
  return MakeEnumerator(std::move(items), out);
}

HRESULT MakePointsEnumerator(std::vector<IConnectionPoint*> items, IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  return MakeEnumerator(std::move(items), out);
}

ConnectionPoint::~ConnectionPoint() {
  for (IUnknown* sink : sinks_)
    if (sink) sink->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  container_->AddRef();
  *container = container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  void* events = nullptr;
  if (FAILED(sink->QueryInterface(iid_, &events)) || !events) return CONNECT_E_CANNOTCONNECT;
  std::lock_guard lock(mutex_);
  std::size_t position = 0;
  while (position < sinks_.size() && sinks_[position]) ++position;
  if (position == sinks_.size()) sinks_.push_back(nullptr);
  sinks_[position] = static_cast<IUnknown*>(events);
  *cookie = static_cast<DWORD>(position + 1);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
    std::swap(sink, sinks_[cookie - 1]);
  }
  sink->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  std::vector<CONNECTDATA> items;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
      if (!sinks_[i]) continue;
      sinks_[i]->AddRef();
      items.push_back({sinks_[i], static_cast<DWORD>(i + 1)});
    }
  }
  return MakeEnumerator(std::move(items), connections);
}

std::size_t ConnectionPoint::SinkCount() {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

IUnknown* ConnectionPoint::SinkAt(std::size_t position) {
  std::lock_guard lock(mutex_);
  if (position >= sinks_.size() || !sinks_[position]) return nullptr;
  sinks_[position]->AddRef();
  return sinks_[position];
}

bool ConnectionPoint::RemoveSink(IUnknown* sink) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (!sink || it == sinks_.end()) return false;
    *it = nullptr;
  }
  sink->Release();
  return true;
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = nullptr;
  std::vector<IConnectionPoint*> items;
  for (ConnectionPoint* point : ConnectionPoints()) {
    point->AddRef();
    items.push_back(point);
  }
  return MakeEnumerator(std::move(items), points);
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  for (ConnectionPoint* candidate : ConnectionPoints()) {
    if (candidate->iid() == iid) {
      candidate->AddRef();
      *point = candidate;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace platform::com
