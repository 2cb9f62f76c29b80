// PropVariantClear frees what each type owns (the sanitizer's leak check sees what it misses)
// and the task allocator keeps a block's bytes when it moves it.
#include "platform/com/propvariant.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/com/task_memory.h"

namespace {

char* TaskText(const char* text) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

WCHAR* TaskWideText(const char16_t* text) {
  const std::size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text, bytes);
  return copy;
}

class Counted : public platform::com::ObjectRoot<IUnknown> {
 public:
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }

 private:
  int* alive_;
};

bool AllZero(const PROPVARIANT& value) {
  PROPVARIANT zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&value, &zero, sizeof value) == 0;
}

TEST(PropVariant, ClearFreesEachTypeAndLeavesEmpty) {
  int alive = 0;
  struct Case {
    const char* name;
    void (*fill)(PROPVARIANT&, int*);
  } cases[] = {
      {"VT_EMPTY", [](PROPVARIANT& v, int*) { v.vt = VT_EMPTY; }},
      {"VT_UI4", [](PROPVARIANT& v, int*) { v.vt = VT_UI4, v.ulVal = 0xFFFFFFFF; }},
      {"VT_FILETIME", [](PROPVARIANT& v, int*) { v.vt = VT_FILETIME, v.filetime = {1, 2}; }},
      {"VT_LPSTR", [](PROPVARIANT& v, int*) { v.vt = VT_LPSTR, v.pszVal = TaskText("Mon, 1 Jan 2024 10:00:00 +0000"); }},
      {"VT_LPSTR null", [](PROPVARIANT& v, int*) { v.vt = VT_LPSTR, v.pszVal = nullptr; }},
      {"VT_LPWSTR", [](PROPVARIANT& v, int*) { v.vt = VT_LPWSTR, v.pwszVal = TaskWideText(u"Subject"); }},
      {"VT_BSTR", [](PROPVARIANT& v, int*) { v.vt = VT_BSTR, v.bstrVal = SysAllocString(u"text"); }},
      {"VT_UNKNOWN", [](PROPVARIANT& v, int* objects) {
         v.vt = VT_UNKNOWN;
         v.punkVal = new Counted(objects);
         v.punkVal->AddRef();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PROPVARIANT value;
    PropVariantInit(&value);
    c.fill(value, &alive);
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_TRUE(AllZero(value));
    EXPECT_EQ(alive, 0);
  }
  EXPECT_EQ(PropVariantClear(nullptr), S_OK);

  // A type it does not know is left alone.
  PROPVARIANT odd;
  PropVariantInit(&odd);
  odd.vt = 0x7FF;
  odd.ulVal = 7;
  EXPECT_EQ(PropVariantClear(&odd), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(odd.vt, 0x7FF);
  EXPECT_EQ(odd.ulVal, 7u);
}

TEST(TaskMemory, ReallocKeepsTheBytes) {
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<BYTE>(i + 1);
  block = static_cast<BYTE*>(CoTaskMemRealloc(block, 1 << 20));  // grows, most likely moving
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i + 1);
  block = static_cast<BYTE*>(CoTaskMemRealloc(block, 4));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], i + 1);
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // frees

  void* fresh = CoTaskMemRealloc(nullptr, 8);  // allocates
  EXPECT_NE(fresh, nullptr);
  CoTaskMemFree(fresh);
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);
}

}  // namespace
