#include "platform/com/apartment.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::com::Apartment;
using platform::com::CurrentApartment;

TEST(Apartments, JoinCountAndLeave) {
  struct Step {
    enum { Init, Uninit } op;
    DWORD model;
    HRESULT expected;
    Apartment after;
  } steps[] = {
      {Step::Init, COINIT_MULTITHREADED, S_OK, Apartment::MultiThreaded},
      {Step::Init, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE, S_FALSE, Apartment::MultiThreaded},
      {Step::Init, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, Apartment::MultiThreaded},
      {Step::Uninit, 0, S_OK, Apartment::MultiThreaded},
      {Step::Uninit, 0, S_OK, Apartment::None},  // the failed call was not counted
      {Step::Uninit, 0, S_OK, Apartment::None},  // unmatched: nothing happens
      {Step::Init, COINIT_APARTMENTTHREADED, S_OK, Apartment::SingleThreaded},
      {Step::Init, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, Apartment::SingleThreaded},
      {Step::Uninit, 0, S_OK, Apartment::None},
  };
  int n = 0;
  for (const Step& s : steps) {
    if (s.op == Step::Init) EXPECT_EQ(CoInitializeEx(nullptr, s.model), s.expected) << "step " << n;
    else CoUninitialize();
    EXPECT_EQ(CurrentApartment(), s.after) << "step " << n;
    ++n;
  }
}

TEST(Apartments, PerThreadAndArguments) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CurrentApartment(), Apartment::SingleThreaded);
  std::thread other([] {
    EXPECT_EQ(CurrentApartment(), Apartment::None);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
  other.join();
  CoUninitialize();
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100000), E_INVALIDARG);
  EXPECT_EQ(CurrentApartment(), Apartment::None);
  EXPECT_EQ(RPC_E_CHANGED_MODE, static_cast<HRESULT>(0x80010106u));
}

}  // namespace
