// Plain connection points. Each connection point keeps an array of sinks: a sink's cookie is its
// position + 1, and Advise fills the first empty position before it grows the array. The array is
// open to the code that fires events (SinkCount, SinkAt, RemoveSink); what to do with a failing
// sink is that code's choice.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/interfaces.h"

namespace platform::com {

// Lives inside its container object and shares its reference count.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, const IID& iid) : container_(container), iid_(iid) {}
  ~ConnectionPoint() override;
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return container_->AddRef(); }
  ULONG Release() override { return container_->Release(); }

  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // CONNECT_E_CANNOTCONNECT for a sink without the event interface, E_POINTER for null pointers.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that names no sink.
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  const IID& iid() const { return iid_; }
  // Positions of the array, empty ones included.
  std::size_t SinkCount();
  // The sink at a position (its event interface), with a reference for the caller; null for an
  // empty position or one past the end.
  IUnknown* SinkAt(std::size_t position);
  // Empties the position that holds this sink and releases the connection's reference; false when
  // the sink is not connected.
  bool RemoveSink(IUnknown* sink);

 private:
  IConnectionPointContainer* container_;
  IID iid_;
  std::mutex mutex_;
  std::vector<IUnknown*> sinks_;
};

// Snapshot enumerators over items that each hold one reference, which the enumerators give back.
HRESULT MakeConnectionsEnumerator(std::vector<CONNECTDATA> items, IEnumConnections** out);
HRESULT MakePointsEnumerator(std::vector<IConnectionPoint*> items, IEnumConnectionPoints** out);

// IConnectionPointContainer over a fixed list of connection points, for an object to derive from.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

 protected:
  // The object's connection points, members of the object.
  virtual std::vector<ConnectionPoint*> ConnectionPoints() = 0;
};

}  // namespace platform::com
