// Building COM objects: reference counting and QueryInterface over a list of interfaces, with the
// server module's lock count kept as the object's creator asks.
//
//   class Thing : public platform::com::ObjectRoot<IThing, ISupportErrorInfo> { ... };
//   IThing* thing; platform::com::CreateObject<Thing>(IID_IThing, (void**)&thing);
//
// An interface answers to its own id and to those of the interfaces it derives from (IDispatch,
// IUnknown). Objects are created with a reference count of zero; the first QueryInterface takes
// the first reference.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "platform/com/interfaces.h"
#include "platform/com/module.h"

namespace platform::com {

// How an object holds the module: a lock for its whole life (objects of ordinary class objects),
// a lock per client reference (singletons: the class object's own reference does not keep the
// server running), or none (objects private to the process, such as a client's event sink).
enum class ModuleLocking { None, PerObject, PerReference };

template <class First, class... Rest>
class ObjectRoot : public First, public Rest... {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) *object = static_cast<IUnknown*>(static_cast<First*>(this));
    else if (!((Answer<First>(iid, object)) || ... || Answer<Rest>(iid, object))) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override {
    if (locking_ == ModuleLocking::PerReference) CurrentModule().Lock();
    return ++refs_;
  }
  ULONG Release() override {
    // Nothing of the object is read once the count has moved: another thread's Release may take it
    // to zero and delete the object at once.
    const ModuleLocking locking = locking_;
    const ULONG left = --refs_;
    // Unlock after the count moved, so that a module that acts on zero sees the object released.
    if (locking == ModuleLocking::PerReference) CurrentModule().Unlock();
    if (left == 0) delete this;
    return left;
  }

  // A reference taken only while the object still has one (a list that finds an object whose last
  // reference is gone, before its destructor took it out, must leave it alone).
  bool TryAddRef() {
    ULONG now = refs_.load();
    while (now != 0) {
      if (refs_.compare_exchange_weak(now, now + 1)) {
        if (locking_ == ModuleLocking::PerReference) CurrentModule().Lock();
        return true;
      }
    }
    return false;
  }

  // Set once by the creator, before any reference is given out.
  void AttachToModule(ModuleLocking locking) {
    locking_ = locking;
    if (locking == ModuleLocking::PerObject) CurrentModule().Lock();
  }
  // A reference that does not lock the module (a singleton's class object holds one).
  void HoldWithoutLock() { ++refs_; }
  ULONG ReleaseWithoutLock() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ObjectRoot() = default;
  ~ObjectRoot() override {
    if (locking_ == ModuleLocking::PerObject) CurrentModule().Unlock();
  }
  IUnknown* Identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 private:
  template <class I>
  bool Answer(REFIID iid, void** object) {
    if (iid == I::kIid || (std::is_base_of_v<IDispatch, I> && iid == IID_IDispatch)) {
      *object = static_cast<I*>(this);
      return true;
    }
    return false;
  }

  std::atomic<ULONG> refs_{0};
  ModuleLocking locking_ = ModuleLocking::None;
};

// Makes a T, attaches it to the module as asked and queries it for iid (the object goes away
// again when it lacks iid). E_OUTOFMEMORY when it cannot be made.
template <class T, class... Args>
HRESULT CreateObject(ModuleLocking locking, REFIID iid, void** object, Args&&... args) {
  if (!object) return E_POINTER;
  *object = nullptr;
  T* made = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!made) return E_OUTOFMEMORY;
  made->AttachToModule(locking);
  made->HoldWithoutLock();
  const HRESULT hr = made->QueryInterface(iid, object);
  made->ReleaseWithoutLock();
  return hr;
}

// Answers S_OK for the interfaces given, S_FALSE for any other.
template <const IID&... Iids>
struct ErrorInfoSupport {
  static HRESULT Supports(REFIID iid) { return ((iid == Iids) || ...) ? S_OK : S_FALSE; }
};

}  // namespace platform::com
