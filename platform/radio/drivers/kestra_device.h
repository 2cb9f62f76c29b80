// The stack driver KESTRA: its device manager, the event queues of the registered applications and
// the requests that reach the radio service. One per process, shared by every open handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/kernel/device_control.h"
#include "platform/radio/service/radio_client.h"

namespace platform::radio::drivers {

class KestraDevice {
 public:
  static KestraDevice& Instance();
  ~KestraDevice();

  BOOL Control(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);
  void SetMachineRoot(const std::filesystem::path& root);

 private:
  using Bytes = std::vector<std::uint8_t>;
  struct Application {
    std::uint32_t mask = 0;
    bool toldDetected = false;
    std::deque<Bytes> events;
  };

  KestraDevice();
  BOOL Start();
  BOOL Stop();
  BOOL EventRead(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL TraceRead(DWORD outSize, DWORD* returned);
  BOOL Register(std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL DeviceState(std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL StartInquiry(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL Bond(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);
  // The remaining device-manager commands that answer with a result block.
  BOOL Command(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
               DWORD* returned);

  // Queues an event for every application whose mask asks for the code; false when none does.
  bool Post(std::uint32_t code, const Bytes& data);
  void QuestionPump();
  void JoinWorkers();
  std::shared_ptr<service::RadioClient> Client();

  std::mutex lock_;  // everything below
  std::filesystem::path root_;
  std::shared_ptr<service::RadioClient> client_;
  bool started_ = false;
  std::map<std::uint32_t, Application> apps_;
  bool inquiring_ = false;
  std::vector<std::thread> workers_;  // inquiry and bond commands in flight
  std::thread pump_;
  std::atomic<bool> pumping_{false};
  HANDLE wake_ = nullptr;     // manual reset: an event is queued or the stack stopped
  HANDLE stopped_ = nullptr;  // manual reset: set while the stack is stopped
};

}  // namespace platform::radio::drivers
