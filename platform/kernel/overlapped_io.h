// Overlapped I/O on stream handles opened with FILE_FLAG_OVERLAPPED (stream_objects.h): the
// OVERLAPPED record, GetOverlappedResult, CancelIo, and the request a stream or device keeps
// while it has no answer yet.
//
// A call with an OVERLAPPED on such a handle resets the record's event (or, without one, the
// handle itself), writes STATUS_PENDING into Internal and gives the stream an IoRequest. A stream
// that answers at once makes the call return TRUE (event set) or FALSE with the error (event left
// reset); one that keeps the request makes the call return FALSE with ERROR_IO_PENDING and
// completes it later from any thread: the answer goes to the caller's buffer, the byte count to
// InternalHigh, the status to Internal, then the event (or the handle) is set. CancelIo ends the
// calling thread's requests on the handle and the close of its last handle ends all of them, with
// ERROR_OPERATION_ABORTED; a stream that completes an ended request later is told so and touches
// none of the caller's memory.
//
// A device taking requests later:
//
//   class HeldDevice final : public platform::kernel::DeviceControlObject {
//    public:
//     void StartControl(const std::shared_ptr<platform::kernel::IoRequest>& request) override {
//       std::lock_guard<std::mutex> g(lock_);
//       held_.push_back(request);                       // answered by Answer, on any thread
//     }
//     void Answer(const void* data, DWORD size) {
//       ... take requests from held_ until request->Complete(ERROR_SUCCESS, size, data) is true
//     }
//     ...
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/types.h"

// Status values of OVERLAPPED.Internal, as Windows writes them.
inline constexpr DWORD STATUS_PENDING = 0x00000103;
inline constexpr DWORD STATUS_CANCELLED = 0xC0000120;

struct OVERLAPPED {
  ULONG_PTR Internal;      // status of the request; STATUS_PENDING while it runs
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;            // file position (not used by devices)
  DWORD OffsetHigh;
  HANDLE hEvent;  // manual-reset event set at completion; null: the handle itself is signalled
};
using LPOVERLAPPED = OVERLAPPED*;

inline bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) {
  return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING;
}

// wait FALSE on a request still pending fails with ERROR_IO_INCOMPLETE; wait TRUE waits for the
// record's event, or for the handle when the record has none.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
// Ends the requests that the calling thread started on the handle with ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file);

namespace platform::kernel {

class EventObject;
class StreamObject;

enum class IoKind { kRead, kWrite, kControl };

// One overlapped request as the stream sees it. The stream keeps it as long as it likes.
class IoRequest {
 public:
  struct Start;  // what the call that makes a request hands over (overlapped_io.cpp)
  explicit IoRequest(const Start& start);
  IoRequest(const IoRequest&) = delete;
  IoRequest& operator=(const IoRequest&) = delete;

  IoKind kind() const { return kind_; }
  // The request code of DeviceIoControl (0 for reads and writes).
  DWORD code() const { return code_; }
  // A copy of the request's input (DeviceIoControl) or of the data to write.
  std::span<const std::uint8_t> input() const { return input_; }
  // The room the caller gave for the answer.
  DWORD outputSize() const { return outputSize_; }

  // Ends the request with error (ERROR_SUCCESS on success) and count bytes transferred; with
  // output, those bytes (at most outputSize()) are the answer and go to the caller's buffer.
  // False when the request had ended already (cancelled, its handle closed, or completed): then
  // nothing was written anywhere. Any thread; not under a lock the caller's waits need.
  bool Complete(DWORD error, DWORD count, const void* output = nullptr);
  // Complete with the result of a synchronous call: when ok is FALSE the error is GetLastError().
  bool Answer(BOOL ok, DWORD count, const void* output);
  bool Ended() const;

  // For the call that made the request: after the stream's Start call, whether the request ended
  // during it (then *error and *count hold the result, and the event is set on success).
  bool EndedWhileStarting(DWORD* error, DWORD* count);
  bool IssuedBy(DWORD threadId) const { return threadId_ == threadId; }

 private:
  enum class State { kStarting, kEndedWhileStarting, kPending, kEnded };
  void Signal();

  const IoKind kind_;
  const DWORD code_;
  const std::vector<std::uint8_t> input_;
  const DWORD outputSize_;
  const DWORD threadId_;
  mutable std::mutex lock_;
  State state_ = State::kStarting;                // lock_
  OVERLAPPED* overlapped_;                        // lock_; the caller's, until the request ends
  void* output_;                                  // lock_; the caller's, until the request ends
  std::shared_ptr<EventObject> event_;            // lock_; the event to set, until then
  std::weak_ptr<StreamObject> stream_;            // signalled when there is no event
  DWORD error_ = ERROR_SUCCESS;                   // lock_; result of a request ended while starting
  DWORD count_ = 0;                               // lock_
};

// The requests pending on one stream.
class PendingRequests {
 public:
  PendingRequests() = default;
  ~PendingRequests();
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;

  // False once the stream's last handle closed (the request is then to be aborted).
  bool Add(const std::shared_ptr<IoRequest>& request);
  void Remove(const IoRequest* request);
  // Ends the requests of one thread (CancelIo), or all of them for good (the last handle closed).
  void CancelThread(DWORD threadId);
  void CancelAll();

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<IoRequest>> requests_;  // lock_
  bool closed_ = false;                               // lock_
};

// DeviceIoControl, ReadFile and WriteFile on a stream opened for overlapped I/O (see above).
// Without an OVERLAPPED the call waits for the answer, as Windows waits on the handle then.
BOOL RunOverlapped(const std::shared_ptr<StreamObject>& stream, IoKind kind, DWORD code, const void* in,
                   DWORD inSize, void* out, DWORD outSize, DWORD* done, OVERLAPPED* overlapped);

}  // namespace platform::kernel
