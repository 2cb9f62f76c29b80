// The per-thread error information of COM calls.
#include "platform/com/error_info.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/bstr.h"

namespace {

// A new error object with a description, as an IErrorInfo reference.
IErrorInfo* MakeError(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  std::u16string text = description;
  EXPECT_EQ(create->SetDescription(reinterpret_cast<LPOLESTR>(text.data())), S_OK);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  return info;
}

std::u16string Description(IErrorInfo* info) {
  platform::com::Bstr text;
  EXPECT_EQ(info->GetDescription(text.Out()), S_OK);
  return std::u16string(text.view());
}

TEST(ErrorInfo, TheThreadsErrorIsTakenOnceAndReplacedByTheNextOne) {
  IErrorInfo* none = MakeError(u"stale");
  none->Release();
  IErrorInfo* taken = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
  EXPECT_EQ(taken, nullptr);

  IErrorInfo* first = MakeError(u"first");
  IErrorInfo* second = MakeError(u"second");
  ASSERT_EQ(SetErrorInfo(0, first), S_OK);
  first->AddRef();
  EXPECT_EQ(first->Release(), 2u);  // the caller's and the thread's
  ASSERT_EQ(SetErrorInfo(0, second), S_OK);
  EXPECT_EQ(first->Release(), 0u);  // the thread let the first one go
  second->Release();

  ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
  EXPECT_EQ(Description(taken), u"second");
  EXPECT_EQ(taken->Release(), 0u);
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);

  IErrorInfo* cleared = MakeError(u"cleared");
  EXPECT_EQ(SetErrorInfo(0, cleared), S_OK);
  EXPECT_EQ(cleared->Release(), 1u);  // the thread holds the only reference...
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);  // ... and lets it go (ASan: no leak)
  EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
}

TEST(ErrorInfo, EachThreadHasItsOwnAndItGoesWithTheThread) {
  IErrorInfo* mine = MakeError(u"mine");
  ASSERT_EQ(SetErrorInfo(0, mine), S_OK);
  IErrorInfo* theirs = MakeError(u"theirs");
  std::thread([&] {
    IErrorInfo* seen = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &seen), S_FALSE);
    EXPECT_EQ(SetErrorInfo(0, theirs), S_OK);
  }).join();
  EXPECT_EQ(theirs->Release(), 0u);  // released when its thread ended

  IErrorInfo* taken = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
  EXPECT_EQ(taken, mine);
  EXPECT_EQ(Description(taken), u"mine");
  GUID guid{};
  EXPECT_EQ(taken->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, GUID{});
  taken->Release();
  EXPECT_EQ(mine->Release(), 0u);
}

}  // namespace
