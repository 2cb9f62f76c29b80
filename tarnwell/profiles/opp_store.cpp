#include "tarnwell/profiles/opp_store.h"

#include <mutex>

namespace tarnwell {

namespace {

struct LastPimName {
  std::mutex lock;
  std::u16string name;
};

LastPimName& L() {
  static LastPimName* last = new LastPimName;  // lives for the process
  return *last;
}

}  // namespace

DWORD opp_store_object(tOPP_FILE* record, LPCWSTR inboxFolder, BOOL clientMode, tOPP_TYPE_MASK typeMask) {
  (void)record;
  (void)inboxFolder;
  (void)clientMode;
  (void)typeMask;
  return OPP_GENERAL_FAILURE;
}

std::u16string opp_last_pim_object_name() {
  std::lock_guard<std::mutex> guard(L().lock);
  return L().name;
}

void opp_clear_last_pim_object_name() {
  std::lock_guard<std::mutex> guard(L().lock);
  L().name.clear();
}

}  // namespace tarnwell
