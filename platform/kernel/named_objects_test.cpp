#include "platform/kernel/named_objects.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/testing/temp_machine.h"

namespace {

// Named objects live in the machine's segment: each test has a machine of its own.
class NamedObjects : public ::testing::Test {
 protected:
  platform::testing::TempMachine machine_;
};

TEST_F(NamedObjects, CreateTwiceOpensTheSameObject) {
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

TEST_F(NamedObjects, NamedSemaphoreAndMutex) {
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

TEST_F(NamedObjects, Errors) {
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

  // A folder in a name names a folder of objects that does not exist.
  for (const char16_t* name : {u"Folder\\Event", u"Local\\A\\B", u"Global\\C\\"}) {
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  }
  // A name of MAX_PATH units is fine.
  std::string longest(MAX_PATH, 'y');
  HANDLE atLimit = CreateMutexA(nullptr, FALSE, longest.c_str());
  EXPECT_NE(atLimit, nullptr);
  CloseHandle(atLimit);

  // An empty name is no name: two distinct objects.
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "");
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, "");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(NamedObjects, PrefixesAreMatchedWithoutCaseAndNamesWithCase) {
  HANDLE local = CreateEventW(nullptr, TRUE, FALSE, u"LOCAL\\Name");
  HANDLE global = CreateEventW(nullptr, TRUE, FALSE, u"global\\Name");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // another name than Local\Name
  struct Case {
    const char16_t* name;
    HANDLE sameAs;
  } cases[] = {
      {u"Name", local}, {u"local\\Name", local}, {u"Global\\Name", global}, {u"GLOBAL\\Name", global},
      {u"NAME", nullptr}, {u"Local\\name", nullptr}, {u"Global\\NAME", nullptr},
  };
  for (const Case& c : cases) {
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, c.name);
    if (!c.sameAs) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
      continue;
    }
    ASSERT_NE(h, nullptr);
    SetEvent(c.sameAs);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    ResetEvent(c.sameAs);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    CloseHandle(h);
  }
  CloseHandle(local);
  CloseHandle(global);
}

TEST_F(NamedObjects, EachMachineRootHasItsOwnNames) {
  HANDLE here = CreateSemaphoreA(nullptr, 1, 1, "Local\\CodeSemaphore");
  ASSERT_NE(here, nullptr);
  {
    platform::testing::TempMachine other;
    HANDLE there = CreateSemaphoreA(nullptr, 0, 1, "Local\\CodeSemaphore");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(there, 0), WAIT_TIMEOUT);
    CloseHandle(there);
  }
  // The first machine's object lives on with its handle, the machine root back as it was.
  EXPECT_EQ(WaitForSingleObject(here, 0), WAIT_OBJECT_0);
  HANDLE again = CreateSemaphoreA(nullptr, 1, 1, "Local\\CodeSemaphore");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(again);
  CloseHandle(here);
}

TEST_F(NamedObjects, ASegmentLeftByAnotherBootOrBuildIsMadeAfresh) {
  // A machine root copied from elsewhere, or left by an older build: the segment is not used.
  platform::testing::TempMachine stale;
  std::filesystem::create_directories(stale.root() / "kernel");
  std::ofstream(stale.root() / "kernel" / "objects") << std::string(4096, '\xff');
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Fresh");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE opened = OpenEventA(SYNCHRONIZE, FALSE, "Fresh");
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);
  CloseHandle(event);
}

TEST_F(NamedObjects, TimedWaitsRunOnTheVirtualClock) {
  platform::clock::VirtualClock::Options options;
  options.runUntilIdle = true;
  platform::clock::VirtualClock clock(options);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Later");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Guard");
  HANDLE both[] = {event, mutex};
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(event, 600 * 1000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64(), start + 600 * 1000);
  SetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);  // both taken at once
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(event);
  CloseHandle(mutex);
}

DWORD OwnAndEnd(LPVOID name) {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, static_cast<const char*>(name));
  const DWORD result = WaitForSingleObject(mutex, 0);
  CloseHandle(mutex);  // closed while owned: the mutex stays owned by this thread
  return result;
}

TEST_F(NamedObjects, AThreadThatEndsOwningANamedMutexAbandonsIt) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\Owned");
  HANDLE thread = CreateThread(nullptr, 0, &OwnAndEnd, const_cast<char*>("Owned"), 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0xDEAD;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // told once; now owned twice
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(thread);
  CloseHandle(mutex);
}

TEST_F(NamedObjects, AnOwnedNewMutexBelongsToItsCreator) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Mine");
  std::atomic<DWORD> other{0xDEAD};
  std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(other.load(), WAIT_TIMEOUT);
  HANDLE opened = CreateMutexW(nullptr, TRUE, u"Mine");  // exists: opened, not taken again
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(opened));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(other.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);  // that thread took it and ended
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(opened);
  CloseHandle(mutex);
}

}  // namespace
