// The radio service: one machine's radio stack served to the machine's processes over a Unix
// socket (service_protocol.h). The socket and its folder are the owner's only, and a connecting
// peer must run as the same user (SO_PEERCRED). Each connection has its own thread; a process may
// hold several connections, and when its last one goes every handle it held (ports, channels,
// listeners, SCO links, allocated channels and PSMs, SDP records, its registration as the
// security application) is closed at once. The service ends once no process has been connected
// for its idle time (service_lifetime.h), and when its controller's stream ends (the radio was
// pulled out, or vanished from the air): then its lifetime is stopped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/service_lifetime.h"
#include "platform/radio/service/radio_client.h"
#include "platform/radio/service/radio_stack.h"
#include "platform/radio/service/service_frame.h"
#include "platform/radio/service/service_handles.h"

namespace platform::radio::service {

class RadioService {
 public:
  RadioService(RadioStack& stack, ServiceLifetime& lifetime);
  ~RadioService();
  RadioService(const RadioService&) = delete;
  RadioService& operator=(const RadioService&) = delete;

  // Listens at the path and serves until Stop; false with *error when it cannot listen.
  bool Serve(const std::filesystem::path& socketPath, std::string* error);
  // Returns once the lifetime is stopped (false) or once no process has been connected for idleMs
  // (true: connections are refused from then on).
  bool ServeUntilStopped(std::uint64_t idleMs);
  // Ends every connection and every blocking wait; closes every handle.
  void Stop();
  // Whether the service's lifetime was stopped because its controller went.
  bool RadioGone() const { return radioGone_; }

  // One request from a process, answered (a whole answer frame). Public for the fuzz target.
  Bytes Handle(pid_t client, ByteSpan body);

 private:
  struct Question {
    std::uint8_t kind = 0;  // 1 authorisation, 2 PIN
    BdAddr peer;
    std::uint32_t classOfDevice = 0;
    std::uint8_t serviceId = 0;
    std::string deviceName;
    std::string serviceName;
  };
  struct Answer {
    std::uint32_t status = ERROR_SUCCESS;
    FieldWriter out;
  };

  void AcceptLoop();
  void ServeConnection(int fd, pid_t pid);
  void ProcessGone(pid_t pid);
  bool HasClients();
  bool StopListeningIfIdle();
  void SubscribeStack();

  std::uint32_t Add(std::shared_ptr<ServiceHandle> handle);
  template <class T>
  std::shared_ptr<T> Find(pid_t client, std::uint32_t id);
  void CloseHandle(const std::shared_ptr<ServiceHandle>& handle);
  // What closing a handle does on the stack's loop (its mailbox already closed).
  void CloseOnLoop(ServiceHandle& handle);
  std::uint64_t Deadline(std::uint32_t timeoutMs) const;

  // Requests, by family.
  void Dispatch(pid_t client, Request code, FieldReader& in, Answer& answer);
  bool DeviceRequest(pid_t client, Request code, FieldReader& in, Answer& answer);
  bool SecurityRequest(pid_t client, Request code, FieldReader& in, Answer& answer);
  bool RfcommRequest(pid_t client, Request code, FieldReader& in, Answer& answer);
  bool L2capRequest(pid_t client, Request code, FieldReader& in, Answer& answer);
  bool L2capAppRequest(pid_t client, Request code, FieldReader& in, Answer& answer);
  bool SecuredConnectRsp(pid_t client, FieldReader& in, Answer& answer);
  bool AppChannelStats(pid_t client, FieldReader& in, Answer& answer);
  // Closing an application-driven registration or allocated PSM (loop); false for other handles.
  bool CloseL2capAppOnLoop(ServiceHandle& handle);
  bool SdpRequest(pid_t client, Request code, FieldReader& in, Answer& answer);
  bool ScoRequest(pid_t client, Request code, FieldReader& in, Answer& answer);
  bool LinkRequest(Request code, FieldReader& in, Answer& answer);
  // Incoming SCO requests: accepted at once, or held for an answer while a client asks (loop).
  void SubscribeScoRequests();
  bool LocalRequest(pid_t client, Request code, FieldReader& in, Answer& answer);
  // A link's remote features (service_remote_features.cpp): the request, the completion event's
  // handler (installed with the device events' observers) and the waiters' answer (loop).
  bool RemoteFeaturesRequest(Request code, FieldReader& in, Answer& answer);
  // Requests 283/284 (service_foreign_l2cap.cpp): another process's L2CAP channel.
  bool ForeignL2capRequest(Request code, FieldReader& in, Answer& answer);
  void WatchRemoteFeatures();
  // Request 285 (service_raw_hci.cpp): a caller's HCI command passed through, one at a time; the
  // vendor events' handler (installed with the device events' observers).
  bool RawHciRequest(Request code, FieldReader& in, Answer& answer);
  void WatchVendorEvents();
  void SettleRemoteFeatures(std::uint16_t handle, const hci::evt::ReadRemoteSupportedFeaturesComplete& result);
  // Reads the link's features (at link up, or for a request), keeping them by peer.
  void ReadRemoteFeatures(std::uint16_t handle, const BdAddr& peer,
                          std::function<void(hci::evt::ReadRemoteSupportedFeaturesComplete)> done);
  // The configured class of device with the service bits of the live records OR-ed in.
  std::uint32_t EffectiveClassOfDevice();
  // Writes it to the controller (from any thread but the loop; the loop runs the command).
  void WriteEffectiveClassOfDevice();
  bool EventRequest(pid_t client, Request code, FieldReader& in, Answer& answer);
  // Device events: the stack's observers (loop), each event queued for every subscriber.
  void SubscribeDeviceEvents();
  void Publish(DeviceEvent event);
  // The security manager's application: the link-key and authentication observers always, the
  // questions only while a process answers them. Loop thread.
  void InstallSecurityApplication(bool questions);
  void Ask(Question question);
  std::shared_ptr<PortHandle> NewPort(pid_t client);
  std::shared_ptr<L2capChannelHandle> NewChannel(pid_t client, std::shared_ptr<L2capChannel> channel);

  RadioStack& stack_;
  ServiceLifetime& lifetime_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> radioGone_{false};
  std::thread acceptor_;

  std::mutex lock_;  // everything below
  std::map<int, std::thread> connections_;
  std::vector<std::thread> finished_;
  std::map<pid_t, int> connectionsOf_;
  int leaving_ = 0;  // processes whose handles are being closed
  bool listening_ = true;
  std::map<std::uint32_t, std::shared_ptr<ServiceHandle>> handles_;
  std::uint32_t nextHandle_ = 1;
  std::map<pid_t, std::set<std::uint8_t>> channelsOf_;
  std::map<pid_t, std::set<std::uint32_t>> recordsOf_;
  std::map<std::uint32_t, std::uint32_t> serviceBitsOf_;  // by record handle: its class-of-device bits
  pid_t securityApplication_ = 0;
  std::map<std::uint16_t, std::shared_ptr<ScoHandle>> scoLinks_;  // by SCO handle
  std::set<std::uint16_t> scoOutgoing_;  // ACL links on which this side is adding a SCO link

  Mailbox questions_;  // its lock guards the queue
  std::deque<Question> pendingQuestions_;
  Mailbox scoArrivals_;  // its lock guards the queue
  std::deque<std::shared_ptr<ScoHandle>> incomingSco_;

  // Loop thread only.
  std::map<BdAddr, std::string> names_;  // remote names learned or given with AddDevice
  std::map<BdAddr, std::uint32_t> authentications_;  // authentication events seen, by device
  std::map<std::uint16_t, BdAddr> scoPeers_;
  bool holdingScoRequests_ = false;
  std::map<BdAddr, LinkManager::ScoAnswer> heldScoRequests_;  // by peer
  std::map<std::uint16_t, std::vector<std::function<void(const hci::evt::ReadRemoteVersionInformationComplete&)>>>
      remoteVersions_;  // by ACL handle
  std::map<std::uint16_t, std::vector<std::function<void(const hci::evt::ReadRemoteSupportedFeaturesComplete&)>>>
      remoteFeatures_;  // by ACL handle
  std::map<BdAddr, hci::Features> featuresOf_;  // the last features read of each peer
  std::vector<DeviceFilter> deviceFilters_;
  std::map<std::uint16_t, L2capAppHandle*> l2capApps_;  // application-driven registrations by PSM
  bool rawCommandInFlight_ = false;
  std::optional<Bytes> rawVendorEvent_;  // the vendor event that came while a raw command ran

  std::mutex rawCommandLock_;  // held by the one raw command under way (not on the loop)
};

}  // namespace platform::radio::service
