#include "tarnwell/stack/scripted_kestra.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/kernel/device_control.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/waits.h"
#include "platform/radio/drivers/drivers.h"
#include "tarnwell/stack/driver_contract.h"

namespace tarnwell::testing {

namespace {

constexpr DWORD kVersionAnswer = 0x00020001;

}  // namespace

struct ScriptedKestra::Script {
  // A queue of read answers; a read waits on the semaphore until one is queued.
  struct ReadQueue {
    HANDLE queued = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
    std::deque<std::vector<UINT8>> answers;
  };

  mutable std::mutex lock;
  HANDLE changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // a request came
  std::vector<Request> requests;
  ReadQueue events;
  ReadQueue traces;
  std::function<void()> onDeviceState;
  std::map<DWORD, std::vector<UINT8>> answers;  // by function

  ~Script() {
    CloseHandle(changed);
    CloseHandle(events.queued);
    CloseHandle(traces.queued);
  }

  void Queue(ReadQueue& queue, std::vector<UINT8> bytes) {
    {
      std::lock_guard<std::mutex> guard(lock);
      queue.answers.push_back(std::move(bytes));
    }
    ReleaseSemaphore(queue.queued, 1, nullptr);
  }

  void Note(DWORD function, const void* in, DWORD inSize) {
    Request request;
    request.function = function;
    if (in && inSize) request.in.assign(static_cast<const UINT8*>(in), static_cast<const UINT8*>(in) + inSize);
    request.tick = platform::clock::NowMs();
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(std::move(request));
    }
    SetEvent(changed);
  }

  BOOL Read(ReadQueue& queue, void* out, DWORD outSize, DWORD* returned) {
    WaitForSingleObject(queue.queued, INFINITE);
    std::vector<UINT8> answer;
    {
      std::lock_guard<std::mutex> guard(lock);
      answer = std::move(queue.answers.front());
      queue.answers.pop_front();
    }
    const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(answer.size()));
    if (n) std::memcpy(out, answer.data(), n);
    *returned = n;
    return TRUE;
  }

  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    const DWORD function = (code >> 2) & 0xFFF;
    Note(function, in, inSize);
    *returned = 0;
    if (out && outSize) std::memset(out, 0, outSize);
    auto* bytes = static_cast<UINT8*>(out);
    switch (function) {
      case kestra::kVersion:
        if (outSize < 4) return FALSE;
        platform::bytes::StoreU32Le(bytes, kVersionAnswer);
        *returned = 4;
        return TRUE;
      case kestra::kRegister:
        if (outSize < 6) return FALSE;
        platform::bytes::StoreU32Le(bytes + 2, kApplicationId);
        *returned = outSize;
        return TRUE;
      case kestra::kEventRead:
        return Read(events, out, outSize, returned);
      case kestra::kTraceRead:
        return Read(traces, out, outSize, returned);
      case kestra::kDeviceState: {
        std::function<void()> hook;
        {
          std::lock_guard<std::mutex> guard(lock);
          hook = onDeviceState;
        }
        if (hook) hook();
        if (outSize < drv::kResultBlockSize) return FALSE;
        platform::bytes::StoreU16Le(bytes, 1);
        std::memcpy(bytes + 2, ScriptedKestra::kAddress, 6);
        *returned = outSize;
        return TRUE;
      }
      default: {
        std::lock_guard<std::mutex> guard(lock);
        auto answer = answers.find(function);
        if (answer != answers.end() && out) {
          std::memset(out, 0, outSize);
          std::memcpy(out, answer->second.data(), std::min<std::size_t>(outSize, answer->second.size()));
        }
        *returned = outSize;
        return TRUE;
      }
    }
  }
};

namespace {

class FaceHandle : public platform::kernel::DeviceControlObject {
 public:
  explicit FaceHandle(std::shared_ptr<ScriptedKestra::Script> script) : script_(std::move(script)) {}
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    return script_->Control(code, in, inSize, out, outSize, returned);
  }

 private:
  std::shared_ptr<ScriptedKestra::Script> script_;
};

}  // namespace

ScriptedKestra::ScriptedKestra() : script_(std::make_shared<Script>()) {
  platform::radio::drivers::InstallDrivers();
  std::weak_ptr<Script> script = script_;
  platform::radio::drivers::SetKestraFace([script]() -> std::shared_ptr<platform::kernel::StreamObject> {
    auto held = script.lock();
    if (!held) return nullptr;
    return std::make_shared<FaceHandle>(std::move(held));
  });
}

ScriptedKestra::~ScriptedKestra() { platform::radio::drivers::SetKestraFace(nullptr); }

void ScriptedKestra::QueueEvent(UINT32 status, UINT32 code, const std::vector<UINT8>& data) {
  std::vector<UINT8> record(drv::kEventRecordSize, 0);
  platform::bytes::StoreU32Le(record.data(), status);
  platform::bytes::StoreU32Le(record.data() + 4, code);
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), record.size() - drv::kEventDataOffset),
              record.begin() + drv::kEventDataOffset);
  QueueEventRead(std::move(record));
}

void ScriptedKestra::QueueEventRead(std::vector<UINT8> bytes) { script_->Queue(script_->events, std::move(bytes)); }
void ScriptedKestra::QueueTraceRead(std::vector<UINT8> bytes) { script_->Queue(script_->traces, std::move(bytes)); }

std::vector<ScriptedKestra::Request> ScriptedKestra::Requests(DWORD function) const {
  std::lock_guard<std::mutex> guard(script_->lock);
  std::vector<Request> found;
  for (const Request& request : script_->requests)
    if (request.function == function) found.push_back(request);
  return found;
}

void ScriptedKestra::Answer(DWORD function, std::vector<UINT8> bytes) {
  std::lock_guard<std::mutex> guard(script_->lock);
  script_->answers[function] = std::move(bytes);
}

bool ScriptedKestra::WaitRequests(DWORD function, std::size_t count, DWORD timeoutMs) const {
  const std::uint64_t deadline = platform::clock::DeadlineAfter(timeoutMs);
  for (;;) {
    if (Requests(function).size() >= count) return true;
    const DWORD left = platform::clock::RemainingMs(deadline);
    if (left == 0 || WaitForSingleObject(script_->changed, left) != WAIT_OBJECT_0) {
      return Requests(function).size() >= count;
    }
  }
}

void ScriptedKestra::OnDeviceState(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(script_->lock);
  script_->onDeviceState = std::move(hook);
}

}  // namespace tarnwell::testing
