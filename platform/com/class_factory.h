// Class objects for creatable classes: an ordinary one (a new object per request, each holding the
// module for its life) and a singleton (one object, made on the first request, living as long as
// the class object; only client references hold the module). Neither supports aggregation.
#pragma once

#include <mutex>

#include "platform/com/object.h"

namespace platform::com {

class ClassFactoryBase : public ObjectRoot<IClassFactory> {
 public:
  HRESULT LockServer(BOOL lock) override {
    if (lock) CurrentModule().Lock();
    else CurrentModule().Unlock();
    return S_OK;
  }
};

template <class T>
class ClassFactory final : public ClassFactoryBase {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateObject<T>(ModuleLocking::PerObject, iid, object);
  }
};

template <class T>
class SingletonFactory final : public ClassFactoryBase {
 public:
  ~SingletonFactory() override {
    if (instance_) instance_->ReleaseWithoutLock();
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    std::lock_guard lock(mutex_);
    if (!instance_) {
      instance_ = new (std::nothrow) T();
      if (!instance_) return E_OUTOFMEMORY;
      instance_->AttachToModule(ModuleLocking::PerReference);
      instance_->HoldWithoutLock();
    }
    return instance_->QueryInterface(iid, object);
  }

 private:
  std::mutex mutex_;
  T* instance_ = nullptr;
};

// A new class object of type Factory (ClassFactory<T> or SingletonFactory<T>), one reference held
// by the caller; null when out of memory.
template <class Factory>
IClassFactory* MakeClassObject() {
  Factory* made = new (std::nothrow) Factory();
  if (!made) return nullptr;
  made->AddRef();
  return made;
}

}  // namespace platform::com
