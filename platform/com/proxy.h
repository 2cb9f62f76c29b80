// Proxies: an object of another process as this process sees it. The proxy object is the identity
// (its IUnknown); each interface asked of it is a facet sharing its reference count, made when
// the other side confirms the interface. IDispatch and event interfaces (dispinterfaces) get a
// dispatch facet, the connection-point interfaces their own; a dual interface gets the facet its
// defining code registered (RegisterProxyFacet), built on DualProxy.
#pragma once

#include <atomic>
#include <initializer_list>
#include <utility>
#include <vector>
#include <memory>
#include <mutex>

#include "platform/com/channel.h"
#include "platform/com/dispatch.h"
#include "platform/com/interfaces.h"
#include "platform/com/method_table.h"

namespace platform::com {

// {6E1F2C0A-41B7-4C55-9B1D-8A3E5F7C2D10}: asked of any object to find whether it is a proxy.
inline constexpr IID IID_IProxyIdentity = {0x6E1F2C0A, 0x41B7, 0x4C55, {0x9B, 0x1D, 0x8A, 0x3E, 0x5F, 0x7C, 0x2D, 0x10}};

class FacetBase;

class ProxyObject final : public IUnknown {
 public:
  ProxyObject(std::shared_ptr<Channel> channel, std::uint64_t id);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;

  // Takes a reference unless the proxy is already on its way out.
  bool TryAddRef();
  // One more reference of the other side that this proxy holds.
  void Owe() { ++owed_; }

  Channel& channel() { return *channel_; }
  const std::shared_ptr<Channel>& shared_channel() const { return channel_; }
  std::uint64_t id() const { return id_; }

 private:
  ~ProxyObject() override;

  std::shared_ptr<Channel> channel_;
  std::uint64_t id_;
  std::atomic<ULONG> refs_{0};
  std::atomic<std::uint32_t> owed_{0};
  std::mutex mutex_;
  std::vector<std::pair<IID, FacetBase*>> facets_;
};

// What the proxy object keeps of each facet.
class FacetBase {
 public:
  virtual ~FacetBase() = default;
  // The facet as the interface it was made for.
  virtual IUnknown* Interface() = 0;
};

// Base of facets: reference counting and QueryInterface go to the proxy object.
template <class I>
class Facet : public I, public FacetBase {
 public:
  explicit Facet(ProxyObject* owner) : owner_(owner) {}
  IUnknown* Interface() override { return static_cast<I*>(this); }
  HRESULT QueryInterface(REFIID iid, void** object) override { return owner_->QueryInterface(iid, object); }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }

 protected:
  ProxyObject* owner() { return owner_; }
  HRESULT RemoteInvoke(REFIID iid, DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception = nullptr, UINT* argumentError = nullptr) {
    return owner_->channel().Invoke(owner_->id(), iid, dispid, LOCALE_USER_DEFAULT, flags, params, result, exception,
                                    argumentError);
  }
  // Calls member `dispid` of interface `iid` with the arguments in declaration order.
  HRESULT Call(REFIID iid, DISPID dispid, VARIANT* result, std::initializer_list<VARIANT> args);

 private:
  ProxyObject* owner_;
};

// The IDispatch part of a dual interface's proxy; derive and write each member as a Call.
template <class I>
class DualProxy : public Facet<I> {
 public:
  using Facet<I>::Facet;
  HRESULT GetTypeInfoCount(UINT* count) override { return NoTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override { return NoTypeInfo(info); }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) override {
    return this->owner()->channel().GetIDsOfNames(this->owner()->id(), names, count, lcid, dispids);
  }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT* argumentError) override {
    return this->RemoteInvoke(IID_IDispatch, dispid, flags, params, result, exception, argumentError);
  }

 protected:
  HRESULT CallMember(DISPID dispid, VARIANT* result, std::initializer_list<VARIANT> args) {
    return this->Call(I::kIid, dispid, result, args);
  }
};

// Argument values for Call (views: nothing is copied or owned).
VARIANT In(LONG value);
VARIANT In(SHORT value);
VARIANT In(BSTR value);
VARIANT In(const VARIANT& value);
VARIANT In(IUnknown* value);
VARIANT Out(LONG* value);
VARIANT Out(BSTR* value);
VARIANT Out(VARIANT* value);

using FacetMaker = FacetBase* (*)(ProxyObject* owner);
void RegisterProxyFacet(const IID& iid, FacetMaker make);

// Registers a dual interface's proxy class P (derived from DualProxy<I>) for the life of the program.
template <class I, class P>
struct ProxyRegistration {
  ProxyRegistration() {
    RegisterProxyFacet(I::kIid, [](ProxyObject* owner) -> FacetBase* { return new P(owner); });
  }
};

HRESULT CallThroughProxy(ProxyObject* owner, REFIID iid, DISPID dispid, VARIANT* result,
                         std::initializer_list<VARIANT> args);

template <class I>
HRESULT Facet<I>::Call(REFIID iid, DISPID dispid, VARIANT* result, std::initializer_list<VARIANT> args) {
  return CallThroughProxy(owner_, iid, dispid, result, args);
}

}  // namespace platform::com
