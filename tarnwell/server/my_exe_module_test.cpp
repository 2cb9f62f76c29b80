// The module's locks and byte arrays: the code semaphore serialises and is not re-entrant, the
// stack lock is; byte arrays come back only when they have the size the caller needs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/server/stack_lock.h"

namespace tarnwell {
namespace {

class ModuleLocks : public ::testing::Test {
 protected:
  void SetUp() override { clock_.SetRunUntilIdle(true); }

  platform::testing::TempMachine machine_;
  platform::clock::VirtualClock clock_;
  CMyExeModule module_;
};

std::atomic<int> g_step{0};

DWORD WaitTwice(LPVOID) {
  CMyExeModule::WaitCodeSemaphore();
  g_step = 1;
  CMyExeModule::WaitCodeSemaphore();  // the holder's second wait blocks
  g_step = 2;
  CMyExeModule::ReleaseCodeSemaphore();
  return 0;
}

TEST_F(ModuleLocks, TheCodeSemaphoreIsNotReentrant) {
  g_step = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitTwice, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_TIMEOUT);
  EXPECT_EQ(g_step, 1);
  CMyExeModule::ReleaseCodeSemaphore();  // another thread lets it through
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g_step, 2);
  CloseHandle(thread);
}

DWORD HoldThenRelease(LPVOID entered) {
  CMyExeModule::WaitCodeSemaphore();
  SetEvent(entered);
  Sleep(1000);
  CMyExeModule::ReleaseCodeSemaphore();
  return 0;
}

TEST_F(ModuleLocks, ASecondCallerStartsOnlyAfterTheFirstReleases) {
  HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, HoldThenRelease, entered, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
  const DWORD before = GetTickCount();
  CMyExeModule::WaitCodeSemaphore();
  EXPECT_GE(GetTickCount() - before, 1000u - 1);
  CMyExeModule::ReleaseCodeSemaphore();
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(entered);
}

DWORD TakeStackLock(LPVOID taken) {
  CStackLock lock("TakeStackLock");
  SetEvent(taken);
  return 0;
}

TEST_F(ModuleLocks, TheStackLockIsReentrantAndExcludesOtherThreads) {
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  {
    CStackLock outer("CBtComIf::Outer");
    {
      CStackLock inner("CBtComIf::Inner");  // the same thread goes on
      EXPECT_EQ(CStackLock::Counter(), 2);
    }
    thread = CreateThread(nullptr, 0, TakeStackLock, taken, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(taken, 5000), WAIT_TIMEOUT);
  }
  EXPECT_EQ(WaitForSingleObject(taken, 5000), WAIT_OBJECT_0);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(taken);
  EXPECT_EQ(CStackLock::Counter(), 0);
}

// A VARIANT holding a byte array of n bytes 1, 2, 3 ...
struct ByteArgument {
  explicit ByteArgument(std::size_t n) {
    std::vector<BYTE> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(i + 1);
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = platform::com::MakeByteArray(bytes);
  }
  ~ByteArgument() { VariantClear(&value); }
  VARIANT value;
};

TEST(ByteArrays, FixedSizesMustMatch) {
  struct Case {
    std::size_t given;
    HRESULT addr, devClass, guid;
  } cases[] = {
      {6, S_OK, E_INVALIDARG, E_INVALIDARG},
      {3, E_INVALIDARG, S_OK, E_INVALIDARG},
      {16, E_INVALIDARG, E_INVALIDARG, S_OK},
      {0, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
      {5, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
      {7, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ByteArgument arg(c.given);
    BYTE addr[kBdAddrLen] = {};
    BYTE devClass[kDevClassLen] = {};
    GUID guid{};
    EXPECT_EQ(CMyExeModule::VariantToBdAddr(arg.value, addr), c.addr);
    EXPECT_EQ(CMyExeModule::VariantToDevClass(arg.value, devClass), c.devClass);
    EXPECT_EQ(CMyExeModule::VariantToGuid(arg.value, &guid), c.guid);
    // Nothing is written on refusal.
    EXPECT_EQ(addr[5], c.addr == S_OK ? 6 : 0);
  }
}

TEST(ByteArrays, NamesAndPinsUpToTheirSize) {
  struct Case {
    std::size_t given;
    HRESULT name, pin;
  } cases[] = {{0, S_OK, S_OK}, {4, S_OK, S_OK}, {16, S_OK, S_OK}, {17, S_OK, E_INVALIDARG},
               {248, S_OK, E_INVALIDARG}, {249, E_INVALIDARG, E_INVALIDARG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ByteArgument arg(c.given);
    BYTE name[kDevNameLen];
    std::memset(name, 0xEE, sizeof name);
    BYTE pin[kPinCodeLen] = {};
    UINT length = 99;
    EXPECT_EQ(CMyExeModule::VariantToDevName(arg.value, name), c.name);
    EXPECT_EQ(CMyExeModule::VariantToPinCode(arg.value, pin, &length), c.pin);
    if (c.name == S_OK && c.given < kDevNameLen) {
      EXPECT_EQ(name[c.given], 0);  // the rest is zeroed
    }
    EXPECT_EQ(length, c.pin == S_OK ? c.given : 99u);
  }
}

TEST(ByteArrays, OtherArgumentsAreRefused) {
  BYTE addr[kBdAddrLen] = {};
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 6;
  EXPECT_EQ(CMyExeModule::VariantToBdAddr(number, addr), E_INVALIDARG);

  VARIANT empty;
  VariantInit(&empty);
  empty.vt = VT_ARRAY | VT_UI1;  // no array behind it
  EXPECT_EQ(CMyExeModule::VariantToBdAddr(empty, addr), E_INVALIDARG);

  // Six 32-bit numbers are not six bytes.
  VARIANT longs;
  VariantInit(&longs);
  longs.vt = VT_ARRAY | VT_UI1;
  longs.parray = SafeArrayCreateVector(VT_I4, 0, 6);
  EXPECT_EQ(CMyExeModule::VariantToBdAddr(longs, addr), E_INVALIDARG);
  SafeArrayDestroy(longs.parray);

  // By reference, as some clients pass it.
  ByteArgument six(6);
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  byRef.pparray = &six.value.parray;
  EXPECT_EQ(CMyExeModule::VariantToBdAddr(byRef, addr), S_OK);
  EXPECT_EQ(addr[0], 1);
}

TEST(ByteArrays, MadeArraysHoldTheirRecords) {
  std::vector<BYTE> records(3 * kServiceStateLen, 0x5A);
  SAFEARRAY* array = CMyExeModule::MakeServiceStateArray(records.data(), 3);
  ASSERT_NE(array, nullptr);
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(upper, 7304);
  SafeArrayDestroy(array);

  const GUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  array = CMyExeModule::MakeGuidArray(guid);
  const auto bytes = platform::com::ByteArrayBytes(array);
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes[0], 4);  // Data1 least significant byte first
  EXPECT_EQ(bytes[8], 9);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  GUID back{};
  EXPECT_EQ(CMyExeModule::VariantToGuid(value, &back), S_OK);
  EXPECT_EQ(std::memcmp(&back, &guid, sizeof guid), 0);
  VariantClear(&value);

  EXPECT_EQ(CMyExeModule::MakeConnStatsArray(records.data(), -1), nullptr);
}

}  // namespace
}  // namespace tarnwell
