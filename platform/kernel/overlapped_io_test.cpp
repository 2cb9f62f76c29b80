#include "platform/kernel/overlapped_io.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/kernel/device_control.h"
#include "platform/kernel/stream_objects.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"

// The record as Windows lays it out.
static_assert(offsetof(OVERLAPPED, Internal) == 0);
static_assert(offsetof(OVERLAPPED, InternalHigh) == sizeof(ULONG_PTR));
static_assert(offsetof(OVERLAPPED, Offset) == 2 * sizeof(ULONG_PTR));
static_assert(offsetof(OVERLAPPED, OffsetHigh) == 2 * sizeof(ULONG_PTR) + 4);
static_assert(offsetof(OVERLAPPED, hEvent) == 2 * sizeof(ULONG_PTR) + 8);
static_assert(sizeof(OVERLAPPED) == 3 * sizeof(ULONG_PTR) + 8);

namespace {

using platform::kernel::IoRequest;

constexpr DWORD kHold = CTL_CODE(0x08FB, 0x210, METHOD_BUFFERED, FILE_ANY_ACCESS);  // kept until answered
constexpr DWORD kEcho = CTL_CODE(0x08FB, 0x211, METHOD_BUFFERED, FILE_ANY_ACCESS);  // answered at once
constexpr DWORD kRefuse = CTL_CODE(0x08FB, 0x212, METHOD_BUFFERED, FILE_ANY_ACCESS);  // fails at once

// A device that keeps kHold requests and reads until the test answers them; kEcho gives the
// input back and kRefuse fails, both at once.
class HeldDevice final : public platform::kernel::DeviceControlObject {
 public:
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    if (code == kRefuse) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    *returned = std::min(inSize, outSize);
    if (*returned) std::memcpy(out, in, *returned);
    return TRUE;
  }
  void StartControl(const std::shared_ptr<IoRequest>& request) override {
    if (request->code() != kHold) return DeviceControlObject::StartControl(request);
    Keep(request);
  }
  void StartRead(const std::shared_ptr<IoRequest>& request) override { Keep(request); }

  HeldDevice() : kept_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HeldDevice() override { CloseHandle(kept_); }
  // Set once the device keeps a request.
  HANDLE kept() const { return kept_; }

  std::size_t held() {
    std::lock_guard<std::mutex> guard(lock_);
    return held_.size();
  }
  // Answers the held request i (in the order they came) with the text; false when it had ended.
  bool Answer(std::size_t i, const char* text) {
    std::shared_ptr<IoRequest> request;
    {
      std::lock_guard<std::mutex> guard(lock_);
      request = held_.at(i);
    }
    return request->Complete(ERROR_SUCCESS, static_cast<DWORD>(std::strlen(text)), text);
  }

 private:
  void Keep(const std::shared_ptr<IoRequest>& request) {
    std::lock_guard<std::mutex> guard(lock_);
    held_.push_back(request);
    SetEvent(kept_);
  }
  const HANDLE kept_;
  std::mutex lock_;
  std::vector<std::shared_ptr<IoRequest>> held_;
};

// Opens "\\.\HELDTEST" and keeps the device of the last open for the test.
class OverlappedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::kernel::RegisterDeviceNamespace(u"HELDTEST", [this](std::u16string_view, DWORD) {
      device_ = std::make_shared<HeldDevice>();
      return device_;
    });
  }
  HANDLE Open(bool overlapped) {
    HANDLE h = platform::kernel::OpenDevicePath(u"\\\\.\\HELDTEST", 0, overlapped);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
  }
  HANDLE Event(bool set) {
    HANDLE e = CreateEventW(nullptr, TRUE, set, nullptr);
    events_.push_back(e);
    return e;
  }
  void TearDown() override {
    for (HANDLE e : events_) CloseHandle(e);
  }
  // Starts a held request into out; it must pend.
  void Hold(HANDLE h, OVERLAPPED* ov, char* out, DWORD outSize) {
    DWORD got = 0;
    EXPECT_FALSE(DeviceIoControl(h, kHold, nullptr, 0, out, outSize, &got, ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  }

  platform::clock::VirtualClock clock_;
  std::shared_ptr<HeldDevice> device_;
  std::vector<HANDLE> events_;
};

bool IsSet(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

TEST_F(OverlappedTest, PendingRequestCompletesWithItsAnswer) {
  HANDLE h = Open(true);
  OVERLAPPED ov{};
  ov.hEvent = Event(true);  // the call resets it
  char out[16] = {};
  Hold(h, &ov, out, sizeof out);
  EXPECT_FALSE(IsSet(ov.hEvent));
  EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
  EXPECT_EQ(ov.Internal, STATUS_PENDING);
  DWORD got = 77;
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(got, 77u);  // untouched while pending

  ASSERT_TRUE(device_->Answer(0, "hello"));
  EXPECT_TRUE(IsSet(ov.hEvent));
  EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
  EXPECT_EQ(ov.Internal, 0u);
  EXPECT_EQ(ov.InternalHigh, 5u);
  EXPECT_STREQ(out, "hello");
  for (BOOL wait : {FALSE, TRUE}) {
    got = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &got, wait)) << wait;
    EXPECT_EQ(got, 5u);
  }
  // A request ends once.
  EXPECT_FALSE(device_->Answer(0, "again"));
  EXPECT_STREQ(out, "hello");
  CloseHandle(h);
}

TEST_F(OverlappedTest, AnswerLongerThanTheBufferIsCut) {
  HANDLE h = Open(true);
  OVERLAPPED ov{};
  ov.hEvent = Event(false);
  char out[4] = {};
  Hold(h, &ov, out, 3);
  ASSERT_TRUE(device_->Answer(0, "abcdef"));
  DWORD got = 0;
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &got, FALSE));
  EXPECT_EQ(got, 3u);
  EXPECT_STREQ(out, "abc");
  CloseHandle(h);
}

DWORD AnswerFirst(LPVOID device) {
  static_cast<HeldDevice*>(device)->Answer(0, "late");
  return 0;
}

TEST_F(OverlappedTest, WaitingResultEndsWhenAnotherThreadAnswers) {
  HANDLE h = Open(true);
  OVERLAPPED ov{};
  ov.hEvent = Event(false);
  char out[8] = {};
  Hold(h, &ov, out, sizeof out);
  HANDLE thread = CreateThread(nullptr, 0, &AnswerFirst, device_.get(), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  DWORD got = 0;
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE));
  EXPECT_EQ(got, 4u);
  EXPECT_STREQ(out, "late");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(h);
}

TEST_F(OverlappedTest, RequestAnsweredAtOnce) {
  HANDLE h = Open(true);
  OVERLAPPED ov{};
  ov.hEvent = Event(false);
  char in[] = "ping";
  char out[8] = {};
  DWORD got = 0;
  // Windows returns TRUE and sets the event and the record too.
  EXPECT_TRUE(DeviceIoControl(h, kEcho, in, 4, out, sizeof out, &got, &ov));
  EXPECT_EQ(got, 4u);
  EXPECT_STREQ(out, "ping");
  EXPECT_TRUE(IsSet(ov.hEvent));
  EXPECT_EQ(ov.Internal, 0u);
  EXPECT_EQ(ov.InternalHigh, 4u);
  // A request that fails at once reports its error and sets no event.
  EXPECT_FALSE(DeviceIoControl(h, kRefuse, nullptr, 0, out, sizeof out, &got, &ov));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(IsSet(ov.hEvent));
  EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(device_->held(), 0u);
  CloseHandle(h);
}

TEST_F(OverlappedTest, SeveralPendingCompleteInAnyOrder) {
  HANDLE h = Open(true);
  OVERLAPPED ov[3] = {};
  char out[3][8] = {};
  for (int i = 0; i < 3; ++i) {
    ov[i].hEvent = Event(false);
    Hold(h, &ov[i], out[i], sizeof out[i]);
  }
  ASSERT_EQ(device_->held(), 3u);
  const char* answers[3] = {"zero", "one", "two"};
  bool done[3] = {};
  for (int i : {2, 0, 1}) {
    ASSERT_TRUE(device_->Answer(static_cast<std::size_t>(i), answers[i]));
    done[i] = true;
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(IsSet(ov[j].hEvent), done[j]) << "answered " << i << ", looked at " << j;
      EXPECT_EQ(HasOverlappedIoCompleted(&ov[j]), done[j]);
    }
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &ov[i], &got, FALSE));
    EXPECT_EQ(got, std::strlen(answers[i]));
    EXPECT_STREQ(out[i], answers[i]);
  }
  CloseHandle(h);
}

TEST_F(OverlappedTest, WithoutEventTheHandleIsSignalled) {
  HANDLE h = Open(true);
  OVERLAPPED ov{};
  char out[8] = {};
  Hold(h, &ov, out, sizeof out);
  EXPECT_FALSE(IsSet(h));
  ASSERT_TRUE(device_->Answer(0, "done"));
  EXPECT_TRUE(IsSet(h));
  DWORD got = 0;
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE));
  EXPECT_EQ(got, 4u);
  // The next request resets the handle.
  OVERLAPPED next{};
  Hold(h, &next, out, sizeof out);
  EXPECT_FALSE(IsSet(h));
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID d) -> DWORD {
    static_cast<HeldDevice*>(d)->Answer(1, "again");
    return 0;
  }, device_.get(), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(GetOverlappedResult(h, &next, &got, TRUE));
  EXPECT_EQ(got, 5u);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(h);
}

DWORD CancelOnOtherThread(LPVOID handle) {
  CancelIo(static_cast<HANDLE>(handle));
  return 0;
}

// CancelIo and the close of the handle end pending requests with ERROR_OPERATION_ABORTED and set
// their events (or the handle); the device learns that they ended.
TEST_F(OverlappedTest, CancelIoAndCloseAbortPendingRequests) {
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "CloseHandle" : "CancelIo");
    HANDLE h = Open(true);
    HANDLE spare = nullptr;  // a second handle keeps the object waitable after the close
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &spare, 0, FALSE, DUPLICATE_SAME_ACCESS));
    OVERLAPPED withEvent{};
    withEvent.hEvent = Event(false);
    OVERLAPPED withoutEvent{};
    char out[2][8] = {};
    Hold(h, &withEvent, out[0], sizeof out[0]);
    Hold(h, &withoutEvent, out[1], sizeof out[1]);
    // Another thread's CancelIo leaves this thread's requests alone.
    HANDLE thread = CreateThread(nullptr, 0, &CancelOnOtherThread, h, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_FALSE(HasOverlappedIoCompleted(&withEvent));
    if (byClose) {
      // Closing one of two handles ends nothing; closing the last does.
      CloseHandle(spare);
      EXPECT_FALSE(HasOverlappedIoCompleted(&withEvent));
      CloseHandle(h);
    } else {
      EXPECT_TRUE(CancelIo(h));
    }
    EXPECT_TRUE(IsSet(withEvent.hEvent));
    for (OVERLAPPED* ov : {&withEvent, &withoutEvent}) {
      EXPECT_EQ(ov->Internal, STATUS_CANCELLED);
      DWORD got = 5;
      EXPECT_FALSE(GetOverlappedResult(h, ov, &got, FALSE));
      EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
      EXPECT_EQ(got, 0u);
    }
    EXPECT_FALSE(device_->Answer(0, "late"));
    EXPECT_FALSE(device_->Answer(1, "late"));
    EXPECT_STREQ(out[0], "");
    if (!byClose) {
      EXPECT_TRUE(IsSet(h));
      // The handle still takes requests after a cancel.
      OVERLAPPED ov{};
      ov.hEvent = Event(false);
      Hold(h, &ov, out[0], sizeof out[0]);
      EXPECT_TRUE(device_->Answer(2, "ok"));
      EXPECT_TRUE(IsSet(ov.hEvent));
      CloseHandle(spare);
      CloseHandle(h);
    }
  }
}

// The caller may free its record and buffer once the handle is closed; a device answering later
// writes nothing (ASan watches the freed memory).
TEST_F(OverlappedTest, AnswerAfterCloseTouchesNoFreedMemory) {
  HANDLE h = Open(true);
  auto ov = std::make_unique<OVERLAPPED>();
  ov->hEvent = Event(false);
  auto out = std::make_unique<char[]>(16);
  Hold(h, ov.get(), out.get(), 16);
  CloseHandle(h);
  EXPECT_EQ(ov->Internal, STATUS_CANCELLED);
  ov.reset();
  out.reset();
  EXPECT_FALSE(device_->Answer(0, "too late"));
}

struct CloseWhenKept {
  HANDLE handle;
  HANDLE kept;
};

DWORD CloseOnceKept(LPVOID p) {
  auto* c = static_cast<CloseWhenKept*>(p);
  WaitForSingleObject(c->kept, INFINITE);
  CloseHandle(c->handle);
  return 0;
}

// Without an OVERLAPPED a call on an overlapped handle waits for its answer, as Windows waits on
// the handle; on a synchronous handle an OVERLAPPED is refused as before.
TEST_F(OverlappedTest, CallsWithoutRecordAndSynchronousHandles) {
  HANDLE h = Open(true);
  char in[] = "sync";
  char out[8] = {};
  DWORD got = 0;
  EXPECT_TRUE(DeviceIoControl(h, kEcho, in, 4, out, sizeof out, &got, nullptr));
  EXPECT_EQ(got, 4u);
  // A held request without a record ends when another thread closes the handle.
  CloseWhenKept closer{h, device_->kept()};
  HANDLE thread = CreateThread(nullptr, 0, &CloseOnceKept, &closer, 0, nullptr);
  EXPECT_FALSE(DeviceIoControl(h, kHold, nullptr, 0, out, sizeof out, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);

  HANDLE sync = Open(false);
  OVERLAPPED ov{};
  EXPECT_FALSE(DeviceIoControl(sync, kEcho, in, 4, out, sizeof out, &got, &ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeviceIoControl(sync, kHold, in, 4, out, sizeof out, &got, nullptr));  // Control answers
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(device_->held(), 0u);
  EXPECT_TRUE(CancelIo(sync));
  CloseHandle(sync);
}

TEST_F(OverlappedTest, ReadsPendLikeRequests) {
  HANDLE h = Open(true);
  auto stream = platform::kernel::LookupStream(h);
  ASSERT_TRUE(stream);
  OVERLAPPED ov{};
  ov.hEvent = Event(false);
  char out[8] = {};
  DWORD got = 0;
  EXPECT_FALSE(platform::kernel::RunOverlapped(stream, platform::kernel::IoKind::kRead, 0, nullptr, 0, out,
                                                sizeof out, &got, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(device_->Answer(0, "data"));
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &got, FALSE));
  EXPECT_EQ(got, 4u);
  EXPECT_STREQ(out, "data");
  CloseHandle(h);
}

}  // namespace
