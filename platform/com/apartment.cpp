#include "platform/com/apartment.h"

namespace platform::com {

namespace {

struct ThreadApartment {
  Apartment apartment = Apartment::None;
  unsigned count = 0;  // successful CoInitializeEx calls not yet matched
};

thread_local ThreadApartment t_apartment;

constexpr DWORD kKnownFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

Apartment CurrentApartment() { return t_apartment.apartment; }

}  // namespace platform::com

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
  using platform::com::Apartment;
  if (reserved || (coInit & ~platform::com::kKnownFlags)) return E_INVALIDARG;
  Apartment wanted = (coInit & COINIT_APARTMENTTHREADED) ? Apartment::SingleThreaded : Apartment::MultiThreaded;
  auto& self = platform::com::t_apartment;
  if (self.count == 0) {
    self.apartment = wanted;
    self.count = 1;
    return S_OK;
  }
  if (self.apartment != wanted) return RPC_E_CHANGED_MODE;
  ++self.count;
  return S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  auto& self = platform::com::t_apartment;
  if (self.count == 0) return;
  if (--self.count == 0) self.apartment = platform::com::Apartment::None;
}
