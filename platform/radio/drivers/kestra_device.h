// The stack driver KESTRA: its device manager, the event queues of the registered applications and
// the requests that reach the radio service. One per process, shared by every open handle. The
// radio's questions (authorisation, PIN) and device events (links, link keys, authentications,
// names, SCO links) become event records; a radio service that goes away is the radio removed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  // The radio while the stack runs, else null; the transports reach the radio through it.
  std::shared_ptr<service::RadioClient> Client();

 private:
  using Bytes = std::vector<std::uint8_t>;
  struct Application {
    std::uint32_t mask = 0;
    bool toldDetected = false;
    std::deque<Bytes> events;
  };
  // What the driver knows of a remote device for its event records.
  struct Known {
    std::uint32_t classOfDevice = 0;
    std::string name;
  };
  // A device added while the stack was stopped, for the radio when it starts.
  struct KnownDevice {
    BdAddr peer;
    std::uint32_t classOfDevice = 0;
    std::string name;
    std::uint64_t trustedMask = 0;
    std::optional<hci::LinkKey> key;
  };
  static constexpr std::size_t kScoSlots = 3;
  // A SCO index: a link this side asked for (the create request) or one that came.
  struct ScoSlot {
    bool used = false;
    bool created = false;  // by the create request: its events wait for a listener
    BdAddr peer;           // all 0xFF: any device
    std::optional<std::uint16_t> handle;  // the link's HCI handle once it is up
    std::uint32_t link = 0;               // the radio service's handle of a link this side made
    bool escoEvents = false;              // eSCO events registered for the index
    bool originator = false;
    std::optional<BdAddr> requestFrom;    // an incoming request waits for the application's answer
  };

  KestraDevice();
  BOOL Start();
  BOOL Stop();
  void JoinWorkers();
  BOOL Register(std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL Deregister(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL SetReadMask(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL TraceRead(DWORD outSize, DWORD* returned);
  void EndTraceReads();

  // Events (kestra_events.cpp).
  BOOL EventRead(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL StartInquiry(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);
  static Bytes Record(std::uint32_t code, const Bytes& data);
  // Queues an event for every application whose mask asks for the code; false when none does.
  bool Post(std::uint32_t code, const Bytes& data);
  // The data of a security-style event (address, class, name) of a known device.
  Bytes DeviceData(const BdAddr& peer);
  void Learn(const BdAddr& peer, std::uint32_t classOfDevice, const std::string& name);
  void QuestionPump(std::shared_ptr<service::RadioClient> client);
  void DevicePump(std::shared_ptr<service::RadioClient> client, std::uint32_t subscription);
  void OnDeviceEvent(const service::DeviceEvent& event);

  // The local device (kestra_local_device.cpp).
  // Each family answers the functions it knows; nullopt for the others.
  std::optional<BOOL> LocalDeviceRequest(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                                        DWORD* returned);
  BOOL DeviceState(std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL HciCommand(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);

  // Links, SCO and eSCO, LAN access (kestra_links.cpp).
  std::optional<BOOL> LinkRequest(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out,
                                  DWORD outSize, DWORD* returned);
  std::optional<BOOL> ScoRequest(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out,
                                 DWORD outSize, DWORD* returned);
  BOOL CreateSco(const std::uint8_t* in, std::uint8_t* out, DWORD outSize, DWORD* returned);
  void OnScoEvent(const service::DeviceEvent& event);
  // An incoming SCO request: to the listening index with eSCO events that waits for the peer, else
  // accepted.
  void OnScoRequest(const service::DeviceEvent& event);
  BOOL EscoConnResponse(const std::uint8_t* in, std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL SetEscoMode(const std::uint8_t* in, std::uint8_t* out, DWORD outSize, DWORD* returned);
  // Posts a SCO event of a created index; kept for the first application that asks for its code
  // when none does yet (the creator sets its mask once the create request answered).
  void PostScoEvent(std::uint32_t code, std::uint16_t index, bool created);
  // Hands held SCO events to an application whose mask now asks for them (lock_ held).
  void DeliverHeldSco(Application& app);

  // Security (kestra_security.cpp).
  std::optional<BOOL> SecurityRequest(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                                     DWORD* returned);
  BOOL Bond(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned);
  BOOL AddDevice(const std::uint8_t* in, std::uint8_t* out, DWORD outSize, DWORD* returned);

  std::mutex lock_;  // everything below
  std::filesystem::path root_;
  std::shared_ptr<service::RadioClient> client_;
  bool started_ = false;
  bool removed_ = false;  // the radio service went while the stack ran: the radio is down
  std::map<std::uint32_t, Application> apps_;
  bool inquiring_ = false;
  bool naming_ = false;  // names of an inquiry's devices are being asked for
  std::map<BdAddr, Known> known_;
  std::vector<KnownDevice> added_;
  std::array<ScoSlot, kScoSlots> scoSlots_;  // by SCO index
  std::deque<std::pair<std::uint32_t, Bytes>> heldSco_;  // code, event record
  bool escoMode_ = false;  // the last eSCO mode set was eSCO (2), not SCO only
  std::optional<service::LocalVersion> localVersion_;  // once the controller was asked
  std::uint8_t traceLevel_ = 0;
  std::uint8_t powerState_ = 0;
  std::uint32_t protocolTraceFlags_ = 0;
  std::vector<std::thread> workers_;  // inquiry and bond commands in flight
  std::thread questionPump_;
  std::thread devicePump_;
  std::atomic<bool> pumping_{false};
  HANDLE wake_ = nullptr;     // manual reset: an event is queued or the stack stopped
  HANDLE stopped_ = nullptr;  // manual reset: set while the stack is stopped
  // Manual reset, set when the trace reads waiting on it must end (a stop request, the trace
  // disabled); a fresh one takes its place at once, for the next stack start's reader.
  std::shared_ptr<void> traceEnd_;
};

}  // namespace platform::radio::drivers
