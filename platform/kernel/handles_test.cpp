#include "platform/kernel/handles.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/kernel/sync_objects.h"

namespace {

using platform::kernel::InsertHandle;
using platform::kernel::KernelObject;
using platform::kernel::LookupHandleAs;

class Plain final : public KernelObject {
 public:
  explicit Plain(bool* destroyed) : destroyed_(destroyed) {}
  ~Plain() override { *destroyed_ = true; }
  const char* TypeName() const override { return "Plain"; }

 private:
  bool* destroyed_;
};

TEST(Handles, ValuesAreNonZeroMultiplesOfFourAndDistinct) {
  std::set<HANDLE> seen;
  std::vector<HANDLE> opened;
  bool destroyed = false;
  for (int i = 0; i < 100; ++i) {
    HANDLE h = InsertHandle(std::make_shared<Plain>(&destroyed));
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % 4, 0u);
    EXPECT_TRUE(seen.insert(h).second);
    opened.push_back(h);
  }
  for (HANDLE h : opened) EXPECT_TRUE(CloseHandle(h));
}

TEST(Handles, LookupChecksTheTypeAndCloseDropsTheObject) {
  bool destroyed = false;
  size_t before = platform::kernel::OpenHandleCount();
  HANDLE h = InsertHandle(std::make_shared<Plain>(&destroyed));
  EXPECT_EQ(platform::kernel::OpenHandleCount(), before + 1);
  EXPECT_NE(LookupHandleAs<Plain>(h), nullptr);
  SetLastError(0);
  EXPECT_EQ(LookupHandleAs<platform::kernel::Waitable>(h), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, h);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(destroyed);
  EXPECT_NE(LookupHandleAs<Plain>(copy), nullptr);
  EXPECT_TRUE(CloseHandle(copy));
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(platform::kernel::OpenHandleCount(), before);

  SetLastError(0);
  EXPECT_FALSE(CloseHandle(copy));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, BadValuesAreInvalid) {
  for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(std::uintptr_t{6}),
                   reinterpret_cast<HANDLE>(std::uintptr_t{0x7ffffff0})}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(Handles, DuplicateWithCloseSource) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_NE(copy, event);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_TRUE(CloseHandle(copy));
}

}  // namespace
