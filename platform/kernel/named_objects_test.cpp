#include "platform/kernel/named_objects.h"

#include <gtest/gtest.h>

#include "platform/kernel/sync_objects.h"

namespace {

TEST(NamedObjects, CreateTwiceOpensTheSameObject) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "StackResume");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateEventW(nullptr, FALSE, TRUE, u"Local\\StackResume");  // arguments of an existing event are ignored
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // manual reset, as created first
  HANDLE opened = OpenEventA(SYNCHRONIZE, FALSE, "StackResume");
  EXPECT_NE(opened, nullptr);
  HANDLE otherCase = CreateEventA(nullptr, TRUE, FALSE, "stackresume");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // names keep their case
  for (HANDLE h : {first, second, opened, otherCase}) CloseHandle(h);

  // Gone with its last handle.
  SetLastError(0);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "StackResume"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedObjects, NamedSemaphoreAndMutex) {
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, "Local\\CodeSemaphore");
  HANDLE again = CreateSemaphoreA(nullptr, 1, 1, "Local\\CodeSemaphore");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(again, 1, nullptr));
  CloseHandle(semaphore);
  CloseHandle(again);

  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\Single");
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Single");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Single"), nullptr);  // Global\ is a name of its own
  EXPECT_TRUE(ReleaseMutex(opened));
  CloseHandle(mutex);
  CloseHandle(opened);
}

TEST(NamedObjects, Errors) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Taken");
  SetLastError(0);
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "Taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);

  std::string tooLong(MAX_PATH + 1, 'x');
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // An empty name is no name: two distinct objects.
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "");
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, "");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
}

}  // namespace
