// The server module's lock count: one per live object made by a class object and one per
// IClassFactory::LockServer(TRUE). A server program derives its own module to act when the count
// reaches zero (start its idle monitor, say) and installs it with SetCurrentModule.
#pragma once

#include <atomic>

#include "platform/base/types.h"

namespace platform::com {

class ServerModule {
 public:
  virtual ~ServerModule() = default;
  // Both return the new count.
  virtual LONG Lock() { return ++count_; }
  virtual LONG Unlock() { return --count_; }
  LONG GetLockCount() const { return count_.load(); }

 private:
  std::atomic<LONG> count_{0};
};

// The module of this process: the one installed, else a built-in one.
ServerModule& CurrentModule();
// Installs a module (null goes back to the built-in one). The module must outlive every object.
void SetCurrentModule(ServerModule* module);

}  // namespace platform::com
