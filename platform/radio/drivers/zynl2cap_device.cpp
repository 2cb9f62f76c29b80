#include "platform/radio/drivers/zynl2cap_device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/kernel/device_control.h"
#include "platform/kernel/overlapped_io.h"
#include "platform/radio/drivers/kestra_l2cap_codes.h"
#include "platform/radio/security_gate.h"

namespace platform::radio::drivers {

namespace {

using namespace platform::bytes;
using service::L2capAppEvent;
using service::L2capAppEventKind;
using service::RadioClient;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kEventSliceMs = 250;
// How long a connect response waits for both sides' configuration, and a write for the end of
// the channel's congestion.
constexpr std::uint32_t kConfigureMs = 30000;
constexpr std::uint32_t kWriteWaitMs = 30000;

BOOL Refuse(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The process's side of the driver: its radio service client and the PSMs allocated by service id.
class ZynL2capDriver {
 public:
  static ZynL2capDriver& Instance() {
    static ZynL2capDriver* driver = new ZynL2capDriver();  // lives as long as the process's handles
    return *driver;
  }

  std::shared_ptr<RadioClient> Client() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!client_ || root_ != MachineRoot()) {
      std::string error;
      root_ = MachineRoot();
      client_ = RadioClient::Open(root_, &error);
      allocated_.clear();  // held by the other machine's service
    }
    return client_;
  }

  std::uint32_t NewId() { return nextId_++; }

  BOOL AllocatePsm(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
    if (inSize < 16) return Refuse(ERROR_INVALID_PARAMETER);
    if (outSize < 2) return Refuse(ERROR_INSUFFICIENT_BUFFER);
    auto client = Client();
    if (!client) return Refuse(ERROR_DEVICE_NOT_CONNECTED);
    std::array<std::uint8_t, 16> id{};
    std::copy(in, in + 16, id.begin());
    std::uint32_t handle = 0;
    std::uint16_t psm = 0;
    const DWORD error = client->L2capAppAllocatePsm(id, &handle, &psm);
    if (error != ERROR_SUCCESS) return Refuse(error);
    if (psm == 0) return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (allocated_.count(psm)) client->Close(handle);  // held already for the same id
      else allocated_[psm] = handle;
    }
    StoreU16Le(out, psm);
    *returned = 2;
    return TRUE;
  }

  BOOL FreePsm(const std::uint8_t* in, DWORD inSize) {
    if (inSize < 2) return Refuse(ERROR_INVALID_PARAMETER);
    std::uint32_t handle = 0;
    std::shared_ptr<RadioClient> client;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto found = allocated_.find(LoadU16Le(in));
      if (found == allocated_.end()) return Refuse(ERROR_NOT_FOUND);
      handle = found->second;
      allocated_.erase(found);
      client = client_;
    }
    if (client) client->Close(handle);
    return TRUE;
  }

 private:
  std::mutex lock_;
  std::filesystem::path root_;
  std::shared_ptr<RadioClient> client_;
  std::map<std::uint16_t, std::uint32_t> allocated_;  // PSM, the service's handle
  std::atomic<std::uint32_t> nextId_{1};
};

struct Channel {
  std::uint32_t registration = 0;
  std::uint16_t cid = 0;
  std::uint16_t psm = 0;
  BdAddr peer;
  std::uint8_t identifier = 0;
  bool peerConfigured = false;  // the peer's request answered
  bool ourConfigured = false;   // our request answered
  bool ourRefused = false;
};

struct Server {
  std::uint16_t psm = 0;
  std::uint32_t registration = 0;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread pump;
};

// One open handle of the driver.
class ZynL2capHandle final : public kernel::DeviceControlObject {
 public:
  ZynL2capHandle() : client_(ZynL2capDriver::Instance().Client()) {}
  ~ZynL2capHandle() override { EndServers(); }

  BOOL Control(DWORD code, const void* inVoid, DWORD inSize, void* outVoid, DWORD outSize, DWORD* returned) override {
    const auto* in = static_cast<const std::uint8_t*>(inVoid);
    auto* out = static_cast<std::uint8_t*>(outVoid);
    *returned = 0;
    if ((code >> 16) != kZynL2capDeviceType) return Refuse(ERROR_INVALID_FUNCTION);
    const DWORD function = (code >> 2) & 0xFFF;
    if (function == zynl2cap::kAllocatePsm) return ZynL2capDriver::Instance().AllocatePsm(in, inSize, out, outSize, returned);
    if (function == zynl2cap::kFreePsm) return ZynL2capDriver::Instance().FreePsm(in, inSize);
    if (!client_) return Refuse(ERROR_DEVICE_NOT_CONNECTED);
    switch (function) {
      case zynl2cap::kRegisterServer:
        return RegisterServer(in, inSize, out, outSize, returned);
      case zynl2cap::kDeregisterServer:
        return DeregisterServer(in, inSize);
      case zynl2cap::kConnectRsp:
        return ConnectRsp(in, inSize, out, outSize, returned);
      case zynl2cap::kDisconnect:
        return Disconnect(in, inSize);
      case zynl2cap::kWrite:
        return WriteData(in, inSize);
      case zynl2cap::kStats:
        return Stats(in, inSize, out, outSize, returned);
      case zynl2cap::kRead:
        return Refuse(ERROR_INVALID_PARAMETER);  // reads are overlapped only
      default:
        return Refuse(ERROR_INVALID_FUNCTION);
    }
  }

  void StartControl(const std::shared_ptr<kernel::IoRequest>& request) override {
    if (request->code() != ZynL2capCode(zynl2cap::kRead)) return DeviceControlObject::StartControl(request);
    if (request->outputSize() < zynl2cap::kReadAnswerSize) {
      request->Complete(ERROR_INSUFFICIENT_BUFFER, 0);
      return;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      reads_.push_back(request);
    }
    Deliver();
  }

 protected:
  void LastHandleClosed() override {
    EndServers();
    DeviceControlObject::LastHandleClosed();
  }

 private:
  // Hands queued messages to pending reads, in order; a read that ended meanwhile is skipped.
  void Deliver() {
    for (;;) {
      std::shared_ptr<kernel::IoRequest> read;
      Bytes message;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (reads_.empty() || messages_.empty()) return;
        read = std::move(reads_.front());
        reads_.pop_front();
        message = std::move(messages_.front());
        messages_.pop_front();
      }
      if (read->Complete(ERROR_SUCCESS, static_cast<DWORD>(message.size()), message.data())) continue;
      std::lock_guard<std::mutex> guard(lock_);
      messages_.push_front(std::move(message));
    }
  }

  void Post(std::uint32_t type, std::uint16_t psm, const BdAddr& peer, std::uint32_t channel, const Bytes& data) {
    Bytes message(zynl2cap::kReadData + data.size(), 0);
    StoreU32Le(message.data() + zynl2cap::kReadType, type);
    StoreU16Le(message.data() + zynl2cap::kReadPsm, psm);
    // The Windows device address: least significant byte first, in 8 bytes.
    for (int i = 0; i < 6; ++i) message[zynl2cap::kReadAddress + i] = peer.bytes[5 - i];
    StoreU32Le(message.data() + zynl2cap::kReadChannel, channel);
    StoreU32Le(message.data() + zynl2cap::kReadLength, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), message.begin() + zynl2cap::kReadData);
    {
      std::lock_guard<std::mutex> guard(lock_);
      messages_.push_back(std::move(message));
    }
    Deliver();
  }

  // The channel handle of a registration's CID; 0 when none.
  std::uint32_t FindChannel(std::uint32_t registration, std::uint16_t cid) {
    for (auto& [id, channel] : channels_)
      if (channel.registration == registration && channel.cid == cid) return id;
    return 0;
  }

  void OnEvent(const Server& server, const L2capAppEvent& event) {
    using Kind = L2capAppEventKind;
    std::unique_lock<std::mutex> guard(lock_);
    const std::uint32_t id = event.kind == Kind::kConnectInd ? 0 : FindChannel(server.registration, event.cid);
    switch (event.kind) {
      case Kind::kConnectInd: {
        const std::uint32_t channel = ZynL2capDriver::Instance().NewId();
        channels_[channel] = Channel{server.registration, event.cid, event.value, event.peer, event.identifier};
        guard.unlock();
        Post(zynl2cap::kMessageConnect, event.value, event.peer, channel, {});
        return;
      }
      case Kind::kConfigInd: {
        guard.unlock();
        service::L2capAppConfig accepted;
        accepted.mtuPresent = event.config.mtuPresent;
        accepted.mtu = event.config.mtu;
        bool done = false;
        client_->L2capAppConfigRsp(server.registration, event.cid, accepted, &done);
        guard.lock();
        if (auto found = channels_.find(id); found != channels_.end()) found->second.peerConfigured = true;
        configured_.notify_all();
        return;
      }
      case Kind::kConfigCfm:
        if (auto found = channels_.find(id); found != channels_.end()) {
          found->second.ourConfigured = true;
          found->second.ourRefused = event.config.result != 0;
        }
        configured_.notify_all();
        return;
      case Kind::kDisconnectInd: {
        auto found = channels_.find(id);
        if (found == channels_.end()) return;
        const Channel channel = found->second;
        channels_.erase(found);
        configured_.notify_all();
        guard.unlock();
        bool done = false;
        if (event.value) client_->L2capAppDisconnectRsp(server.registration, event.cid, &done);
        Post(zynl2cap::kMessageDisconnect, channel.psm, channel.peer, id, {});
        return;
      }
      case Kind::kDisconnectCfm:
        channels_.erase(id);
        configured_.notify_all();
        return;
      case Kind::kData: {
        auto found = channels_.find(id);
        if (found == channels_.end() || event.data.size() > zynl2cap::kMaxData) return;
        const Channel channel = found->second;
        guard.unlock();
        Post(zynl2cap::kMessageData, channel.psm, channel.peer, id, event.data);
        return;
      }
      default:
        return;
    }
  }

  void Pump(Server* server, std::shared_ptr<std::atomic<bool>> stop) {
    while (!*stop) {
      L2capAppEvent event;
      if (client_->L2capAppWaitEvent(server->registration, kEventSliceMs, &event) != ERROR_SUCCESS) return;
      if (event.kind != L2capAppEventKind::kNone) OnEvent(*server, event);
    }
  }

  BOOL RegisterServer(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
    if (inSize < zynl2cap::kRegisterServerSize) return Refuse(ERROR_INVALID_PARAMETER);
    if (outSize < 4) return Refuse(ERROR_INSUFFICIENT_BUFFER);
    auto server = std::make_unique<Server>();
    server->psm = LoadU16Le(in);
    const DWORD error = client_->L2capAppRegister(server->psm, &server->registration);
    if (error != ERROR_SUCCESS) return Refuse(error);
    const std::uint32_t id = ZynL2capDriver::Instance().NewId();
    Server* raw = server.get();
    server->pump = std::thread([this, raw, stop = server->stop] { Pump(raw, stop); });
    {
      std::lock_guard<std::mutex> guard(lock_);
      servers_[id] = std::move(server);
    }
    StoreU32Le(out, id);
    *returned = 4;
    return TRUE;
  }

  void End(std::unique_ptr<Server> server) {
    *server->stop = true;
    client_->Close(server->registration);  // ends the pump's wait at once
    if (server->pump.joinable()) server->pump.join();
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->second.registration == server->registration) it = channels_.erase(it);
      else ++it;
    }
    configured_.notify_all();
  }

  BOOL DeregisterServer(const std::uint8_t* in, DWORD inSize) {
    if (inSize < 4) return Refuse(ERROR_INVALID_PARAMETER);
    std::unique_ptr<Server> server;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto found = servers_.find(LoadU32Le(in));
      if (found == servers_.end()) return Refuse(ERROR_INVALID_HANDLE);
      server = std::move(found->second);
      servers_.erase(found);
    }
    End(std::move(server));
    return TRUE;
  }

  void EndServers() {
    std::map<std::uint32_t, std::unique_ptr<Server>> servers;
    {
      std::lock_guard<std::mutex> guard(lock_);
      servers.swap(servers_);
    }
    for (auto& [id, server] : servers) End(std::move(server));
  }

  // The channel named at the start of a request; false when it is not this handle's.
  bool Take(const std::uint8_t* in, DWORD inSize, std::uint32_t* id, Channel* channel) {
    if (inSize < 4) return false;
    *id = LoadU32Le(in);
    std::lock_guard<std::mutex> guard(lock_);
    auto found = channels_.find(*id);
    if (found == channels_.end()) return false;
    *channel = found->second;
    return true;
  }

  BOOL ConnectRsp(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
    if (inSize < zynl2cap::kConnectRspSize) return Refuse(ERROR_INVALID_PARAMETER);
    if (outSize < 2) return Refuse(ERROR_INSUFFICIENT_BUFFER);
    std::uint32_t id = 0;
    Channel channel;
    if (!Take(in, inSize, &id, &channel)) return Refuse(ERROR_INVALID_HANDLE);
    const std::uint16_t result = LoadU16Le(in + 4);
    const std::uint16_t mtu = std::min<std::uint16_t>(LoadU16Le(in + 8), zynl2cap::kMaxData);
    const std::uint32_t security = LoadU32Le(in + 10);
    const std::uint8_t demands = static_cast<std::uint8_t>(
        ((security & zynl2cap::kSecurityAuthentication) ? kDemandAuthentication : 0) |
        ((security & zynl2cap::kSecurityEncryption) ? kDemandEncryption : 0));
    bool done = false;
    DWORD error = ERROR_SUCCESS;
    if (result == 0 && demands) {
      // Accepted once the link is authenticated and encrypted as asked.
      service::L2capSecuredAnswer secured = service::L2capSecuredAnswer::kNotAnswered;
      error = client_->L2capAppConnectRspSecured(channel.registration, channel.peer, channel.identifier, channel.cid,
                                                 demands, &secured);
      if (error == ERROR_SUCCESS && secured == service::L2capSecuredAnswer::kSecurityBlock) {
        // The peer was refused: the channel is gone, and the stack hears so as of any other.
        {
          std::lock_guard<std::mutex> guard(lock_);
          channels_.erase(id);
        }
        Post(zynl2cap::kMessageDisconnect, channel.psm, channel.peer, id, {});
        return Refuse(ERROR_ACCESS_DENIED);
      }
      done = secured == service::L2capSecuredAnswer::kAccepted;
    } else {
      error = client_->L2capAppConnectRsp(channel.registration, channel.peer, channel.identifier, channel.cid, result,
                                          0, &done);
    }
    if (error != ERROR_SUCCESS || !done) return Refuse(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
    if (result != 0) {
      std::lock_guard<std::mutex> guard(lock_);
      channels_.erase(id);
      StoreU16Le(out, 0);
      *returned = 2;
      return TRUE;
    }
    service::L2capAppConfig ours;
    ours.mtuPresent = true;
    ours.mtu = mtu;
    error = client_->L2capAppConfigReq(channel.registration, channel.cid, ours, &done);
    if (error != ERROR_SUCCESS || !done) return Refuse(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
    std::unique_lock<std::mutex> guard(lock_);
    bool agreed = false;
    configured_.wait_for(guard, std::chrono::milliseconds(kConfigureMs), [&] {
      auto found = channels_.find(id);
      if (found == channels_.end()) return true;
      agreed = found->second.peerConfigured && found->second.ourConfigured && !found->second.ourRefused;
      return (found->second.peerConfigured && found->second.ourConfigured) || found->second.ourRefused;
    });
    if (!agreed) return Refuse(ERROR_GEN_FAILURE);
    StoreU16Le(out, mtu);
    *returned = 2;
    return TRUE;
  }

  BOOL Disconnect(const std::uint8_t* in, DWORD inSize) {
    std::uint32_t id = 0;
    Channel channel;
    if (!Take(in, inSize, &id, &channel)) return Refuse(inSize < 4 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    bool done = false;
    const DWORD error = client_->L2capAppDisconnectReq(channel.registration, channel.cid, &done);
    {
      std::lock_guard<std::mutex> guard(lock_);
      channels_.erase(id);
    }
    if (error != ERROR_SUCCESS || !done) return Refuse(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
    return TRUE;
  }

  BOOL WriteData(const std::uint8_t* in, DWORD inSize) {
    if (inSize < zynl2cap::kWriteHeadSize) return Refuse(ERROR_INVALID_PARAMETER);
    const std::uint32_t length = LoadU32Le(in + 4);
    if (length > zynl2cap::kMaxData || inSize - zynl2cap::kWriteHeadSize < length) return Refuse(ERROR_INVALID_PARAMETER);
    std::uint32_t id = 0;
    Channel channel;
    if (!Take(in, inSize, &id, &channel)) return Refuse(ERROR_INVALID_HANDLE);
    std::uint8_t answer = 0;
    const DWORD error = client_->L2capAppWrite(channel.registration, channel.cid, kWriteWaitMs,
                                               ByteSpan(in + zynl2cap::kWriteHeadSize, length), &answer);
    if (error != ERROR_SUCCESS) return Refuse(error);
    if (answer == 2) return Refuse(ERROR_TIMEOUT);
    if (answer != 1) return Refuse(ERROR_GEN_FAILURE);
    return TRUE;
  }

  BOOL Stats(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
    if (outSize < zynl2cap::kStatsAnswerSize) return Refuse(ERROR_INSUFFICIENT_BUFFER);
    std::uint32_t id = 0;
    Channel channel;
    if (!Take(in, inSize, &id, &channel)) return Refuse(inSize < 4 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    service::L2capAppStats stats;
    const DWORD error = client_->L2capAppGetStats(channel.registration, channel.cid, &stats);
    if (error != ERROR_SUCCESS) return Refuse(error);
    StoreU32Le(out, stats.bytesSent);
    StoreU32Le(out + 4, stats.bytesReceived);
    StoreU32Le(out + 8, stats.secondsOpen);
    StoreU32Le(out + 12, SignalOfRssi(stats.rssi));
    *returned = zynl2cap::kStatsAnswerSize;
    return TRUE;
  }

  const std::shared_ptr<RadioClient> client_;
  std::mutex lock_;  // everything below
  std::condition_variable configured_;
  std::map<std::uint32_t, std::unique_ptr<Server>> servers_;
  std::map<std::uint32_t, Channel> channels_;
  std::deque<std::shared_ptr<kernel::IoRequest>> reads_;
  std::deque<Bytes> messages_;
};

}  // namespace

std::shared_ptr<kernel::StreamObject> OpenZynL2cap() { return std::make_shared<ZynL2capHandle>(); }

}  // namespace platform::radio::drivers
