#include "platform/com/module.h"

namespace platform::com {

namespace {

ServerModule& BuiltIn() {
  static ServerModule module;
  return module;
}

std::atomic<ServerModule*> g_installed{nullptr};

}  // namespace

ServerModule& CurrentModule() {
  ServerModule* installed = g_installed.load();
  return installed ? *installed : BuiltIn();
}

void SetCurrentModule(ServerModule* module) { g_installed.store(module); }

}  // namespace platform::com
