// A stack driver of a test's own in place of KESTRA's radio-service face, for tests of the device
// manager's channel without a radio: it registers application 7, takes read masks, answers the
// device-state request with an up radio, hands the readers the event records and trace reads that
// the test queues (a read waits until one is queued), and keeps every request for the test to look
// at, with the tick at which it came. Its waits are the platform's, so it runs on the virtual clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tarnwell/stack/bt_types.h"

namespace tarnwell::testing {

class ScriptedKestra {
 public:
  static constexpr UINT32 kApplicationId = 7;
  static constexpr UINT8 kAddress[6] = {0x00, 0x1B, 0xDC, 0x51, 0x52, 0x53};

  struct Request {
    DWORD function = 0;
    std::vector<UINT8> in;
    std::uint64_t tick = 0;  // when it came
  };

  // Installs the face for every new KESTRA handle; the destructor gives the radio service's back.
  ScriptedKestra();
  ~ScriptedKestra();
  ScriptedKestra(const ScriptedKestra&) = delete;
  ScriptedKestra& operator=(const ScriptedKestra&) = delete;

  // The next event read's answer: a 367-byte record of the status, the code and the data (at most
  // 359 bytes, the rest zero).
  void QueueEvent(UINT32 status, UINT32 code, const std::vector<UINT8>& data = {});
  // The next event read or trace read answers with exactly these bytes (empty: zero bytes read).
  void QueueEventRead(std::vector<UINT8> bytes);
  void QueueTraceRead(std::vector<UINT8> bytes);

  // The requests of one function so far (reads included), in order.
  std::vector<Request> Requests(DWORD function) const;
  // Waits until `count` requests of the function have come; false after timeoutMs.
  bool WaitRequests(DWORD function, std::size_t count, DWORD timeoutMs) const;

  // What the requests of a function find in their output buffer from now on (the rest zero).
  void Answer(DWORD function, std::vector<UINT8> bytes);

  // Runs inside each device-state request, before it is answered.
  void OnDeviceState(std::function<void()> hook);

  struct Script;

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace tarnwell::testing
