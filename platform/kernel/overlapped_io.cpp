#include "platform/kernel/overlapped_io.h"

#include <algorithm>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/kernel/device_control.h"
#include "platform/kernel/events.h"
#include "platform/kernel/stream_objects.h"
#include "platform/kernel/threads.h"

namespace platform::kernel {

namespace {

// Internal holds an NTSTATUS as on Windows: Win32 errors other than a cancel travel in the
// FACILITY_NTWIN32 form, which maps back to the same error.
constexpr ULONG_PTR kNtWin32ErrorBase = 0xC0070000;

ULONG_PTR StatusOfError(DWORD error) {
  if (error == ERROR_SUCCESS) return 0;
  if (error == ERROR_OPERATION_ABORTED) return STATUS_CANCELLED;
  return kNtWin32ErrorBase | (error & 0xFFFF);
}

DWORD ErrorOfStatus(ULONG_PTR status) {
  if (status == 0) return ERROR_SUCCESS;
  if (status == STATUS_CANCELLED) return ERROR_OPERATION_ABORTED;
  if ((status & 0xFFFF0000) == kNtWin32ErrorBase) return static_cast<DWORD>(status & 0xFFFF);
  return ERROR_GEN_FAILURE;
}

void StoreStatus(OVERLAPPED* overlapped, ULONG_PTR status) {
  __atomic_store_n(&overlapped->Internal, status, __ATOMIC_RELEASE);
}

ULONG_PTR LoadStatus(const OVERLAPPED* overlapped) {
  return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
}

}  // namespace

struct IoRequest::Start {
  IoKind kind;
  DWORD code;
  const void* in;
  DWORD inSize;
  void* out;
  DWORD outSize;
  OVERLAPPED* overlapped;
  std::shared_ptr<EventObject> event;
  std::weak_ptr<StreamObject> stream;
};

IoRequest::IoRequest(const Start& start)
    : kind_(start.kind),
      code_(start.code),
      input_(static_cast<const std::uint8_t*>(start.in), static_cast<const std::uint8_t*>(start.in) + start.inSize),
      outputSize_(start.outSize),
      threadId_(GetCurrentThreadId()),
      overlapped_(start.overlapped),
      output_(start.out),
      event_(start.event),
      stream_(start.stream) {}

bool IoRequest::Complete(DWORD error, DWORD count, const void* output) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == State::kEnded || state_ == State::kEndedWhileStarting) return false;
    if (output) {
      count = std::min(count, outputSize_);
      if (count) std::memcpy(output_, output, count);
    }
    overlapped_->InternalHigh = count;
    StoreStatus(overlapped_, StatusOfError(error));
    overlapped_ = nullptr;
    output_ = nullptr;
    if (state_ == State::kStarting) {
      // The call that made the request reports it and sets the event.
      state_ = State::kEndedWhileStarting;
      error_ = error;
      count_ = count;
      return true;
    }
    state_ = State::kEnded;
  }
  Signal();
  return true;
}

bool IoRequest::Answer(BOOL ok, DWORD count, const void* output) {
  return Complete(ok ? ERROR_SUCCESS : GetLastError(), count, output);
}

bool IoRequest::Ended() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_ == State::kEnded || state_ == State::kEndedWhileStarting;
}

bool IoRequest::EndedWhileStarting(DWORD* error, DWORD* count) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == State::kStarting) {
      state_ = State::kPending;
      return false;
    }
    state_ = State::kEnded;
    *error = error_;
    *count = count_;
  }
  // As on Windows, a request that fails at once sets no event; one answered at once does.
  if (*error == ERROR_SUCCESS) {
    Signal();
  } else {
    event_.reset();
    if (auto stream = stream_.lock()) stream->pending().Remove(this);
  }
  return true;
}

// The request has ended (state kEnded, so nothing else touches event_ any more): sets its event or
// its stream and leaves the stream's list.
void IoRequest::Signal() {
  std::shared_ptr<EventObject> event = std::move(event_);
  auto stream = stream_.lock();
  if (event) event->Set();
  if (stream) {
    if (!event) stream->SetSignal(true);
    stream->pending().Remove(this);
  }
}

PendingRequests::~PendingRequests() { CancelAll(); }

bool PendingRequests::Add(const std::shared_ptr<IoRequest>& request) {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) return false;
  requests_.push_back(request);
  return true;
}

void PendingRequests::Remove(const IoRequest* request) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = std::find_if(requests_.begin(), requests_.end(), [request](const auto& r) { return r.get() == request; });
  if (it != requests_.end()) requests_.erase(it);
}

void PendingRequests::CancelThread(DWORD threadId) {
  std::vector<std::shared_ptr<IoRequest>> ending;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& request : requests_)
      if (request->IssuedBy(threadId)) ending.push_back(request);
  }
  for (const auto& request : ending) request->Complete(ERROR_OPERATION_ABORTED, 0);
}

void PendingRequests::CancelAll() {
  std::vector<std::shared_ptr<IoRequest>> ending;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    ending.swap(requests_);
  }
  for (const auto& request : ending) request->Complete(ERROR_OPERATION_ABORTED, 0);
}

BOOL RunOverlapped(const std::shared_ptr<StreamObject>& stream, IoKind kind, DWORD code, const void* in,
                   DWORD inSize, void* out, DWORD outSize, DWORD* done, OVERLAPPED* overlapped) {
  if (done) *done = 0;
  IoRequest::Start start{kind, code, in, inSize, out, outSize, overlapped, nullptr, stream};
  // Without an OVERLAPPED the call waits here for the answer, on an event of its own.
  OVERLAPPED own{};
  std::shared_ptr<LocalEvent> ownEvent;
  if (!overlapped) {
    ownEvent = std::make_shared<LocalEvent>(true, false);
    start.event = ownEvent;
    start.overlapped = &own;
  } else if (overlapped->hEvent) {
    start.event = LookupHandleAs<EventObject>(overlapped->hEvent);
    if (!start.event) return FALSE;
    start.event->Reset();
  } else {
    stream->SetSignal(false);
  }
  start.overlapped->InternalHigh = 0;
  StoreStatus(start.overlapped, STATUS_PENDING);

  auto request = std::make_shared<IoRequest>(start);
  if (!stream->pending().Add(request)) {
    // The last handle closed while this call started.
    request->Complete(ERROR_OPERATION_ABORTED, 0);
  } else if (kind == IoKind::kRead) {
    stream->StartRead(request);
  } else if (kind == IoKind::kWrite) {
    stream->StartWrite(request);
  } else {
    std::static_pointer_cast<DeviceControlObject>(stream)->StartControl(request);
  }

  DWORD error = ERROR_SUCCESS;
  DWORD count = 0;
  if (request->EndedWhileStarting(&error, &count)) {
    if (done) *done = count;
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return FALSE;
    }
    return TRUE;
  }
  if (overlapped) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  Waitable* waitOn = ownEvent.get();
  WaitForObjects(std::span<Waitable* const>(&waitOn, 1), false, clock::kNoDeadline);
  if (done) *done = static_cast<DWORD>(own.InternalHigh);
  error = ErrorOfStatus(LoadStatus(&own));
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform::kernel

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  using platform::kernel::LoadStatus;
  ULONG_PTR status = LoadStatus(overlapped);
  if (status == STATUS_PENDING && wait) {
    if (WaitForSingleObject(overlapped->hEvent ? overlapped->hEvent : file, INFINITE) == WAIT_FAILED) return FALSE;
    status = LoadStatus(overlapped);
  }
  if (status == STATUS_PENDING) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  DWORD error = platform::kernel::ErrorOfStatus(status);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL CancelIo(HANDLE file) {
  auto object = platform::kernel::LookupHandle(file);
  if (!object) return FALSE;
  // Handles of other kinds have no requests to end.
  if (auto stream = std::dynamic_pointer_cast<platform::kernel::StreamObject>(object))
    stream->pending().CancelThread(GetCurrentThreadId());
  return TRUE;
}
