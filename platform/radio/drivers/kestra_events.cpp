// The stack driver's event records: the applications' queues and the blocking event read, the
// radio's questions and device events turned into records, and inquiry with its devices' names.
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/waits.h"
#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/drivers/kestra_device.h"

namespace platform::radio::drivers {

using namespace platform::bytes;
using namespace blocks;
using service::DeviceEventKind;

namespace {

constexpr std::uint32_t kPumpWaitMs = 200;
constexpr std::size_t kEventDataSize = kEventRecordSize - kEventDataOffset;
// Event 3's fields: state, address, class, name, remote features.
constexpr std::size_t kAclState = 0;
constexpr std::size_t kAclAddr = 1;
constexpr std::size_t kAclClass = 7;
constexpr std::size_t kAclName = 10;
constexpr std::size_t kAclFeatures = 258;
// Event 4's fields: argument, address, class, name state, name length, name.
constexpr std::size_t kInqDbAddr = 1;
constexpr std::size_t kInqDbClass = 7;
constexpr std::size_t kInqDbNameState = 10;
constexpr std::size_t kInqDbNameLength = 11;
constexpr std::size_t kInqDbName = 12;
constexpr std::size_t kInqDbMaxName = kEventDataSize - kInqDbName;
constexpr std::uint8_t kNameKnown = 2;
constexpr std::uint8_t kNameFailed = 4;  // the name could not be read: the device goes on unnamed
constexpr std::uint8_t kInRange = 1;     // the argument byte of a report of a device the inquiry found
constexpr std::uint8_t kPageScanR1 = 1;

}  // namespace

KestraDevice::Bytes KestraDevice::Record(std::uint32_t code, const Bytes& data) {
  Bytes record(kEventRecordSize, 0);
  StoreU32Le(record.data(), kReadStatusEvent);
  StoreU32Le(record.data() + 4, code);
  std::copy_n(data.begin(), std::min(data.size(), kEventDataSize), record.begin() + kEventDataOffset);
  return record;
}

bool KestraDevice::Post(std::uint32_t code, const Bytes& data) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) return false;
  bool wanted = false;
  for (auto& [id, app] : apps_) {
    if (code < 32 && !(app.mask & (1u << code))) continue;
    app.events.push_back(Record(code, data));
    wanted = true;
  }
  if (wanted) SetEvent(wake_);
  return wanted;
}

void KestraDevice::Learn(const BdAddr& peer, std::uint32_t classOfDevice, const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  Known& known = known_[peer];
  if (classOfDevice) known.classOfDevice = classOfDevice;
  if (!name.empty()) known.name = name;
}

KestraDevice::Bytes KestraDevice::DeviceData(const BdAddr& peer) {
  Bytes data(kEventDataSize, 0);
  PutAddr(&data[kEvAddr], peer);
  std::lock_guard<std::mutex> guard(lock_);
  if (auto known = known_.find(peer); known != known_.end()) {
    PutClass(&data[kEvSecClass], known->second.classOfDevice);
    PutName(&data[kEvSecName], known->second.name, kBdNameSize);
  }
  return data;
}

// Hands the radio service's authorisation and PIN questions to the applications as events 8 and
// 9; a question that no application asked for is refused at once, so the peer never waits. When
// the service goes away the applications hear that the radio was removed.
void KestraDevice::QuestionPump(std::shared_ptr<service::RadioClient> client) {
  while (pumping_) {
    service::SecurityQuestion question;
    if (client->WaitSecurityQuestion(kPumpWaitMs, &question) != ERROR_SUCCESS) {
      if (!pumping_) return;
      // From now on the radio reads as down, also while a service on its way out still answers.
      {
        std::lock_guard<std::mutex> guard(lock_);
        removed_ = true;
      }
      Post(event::kRadioRemoved, {});
      return;
    }
    if (question.kind == service::SecurityQuestion::kNone) continue;
    Learn(question.peer, question.classOfDevice, question.deviceName);
    Bytes data(kEventDataSize, 0);
    PutAddr(&data[kEvAddr], question.peer);
    PutClass(&data[kEvSecClass], question.classOfDevice);
    PutName(&data[kEvSecName], question.deviceName, kBdNameSize);
    if (question.kind == service::SecurityQuestion::kPin) {
      if (!Post(event::kPinRequest, data)) client->PinReply(question.peer, kRefused, std::string(), 0);
    } else {
      PutName(&data[kEvSecExtra], question.serviceName, kServiceNameSize);
      data[357] = question.serviceId;
      if (!Post(event::kAuthorizationRequest, data)) client->Authorize(question.peer, kRefused, 0);
    }
  }
}

// The radio's device events as event records: links (3), new link keys (10), authentications
// (11), names learned (13) and SCO links up and down (14, 15) by SCO index.
void KestraDevice::DevicePump(std::shared_ptr<service::RadioClient> client, std::uint32_t subscription) {
  while (pumping_) {
    service::DeviceEvent event;
    if (client->WaitDeviceEvent(subscription, kPumpWaitMs, &event) != ERROR_SUCCESS) return;  // the question pump tells
    // A new link's report carries the peer's LMP features, read over the link before it is told.
    if (event.kind == DeviceEventKind::kLinkUp) {
      std::uint8_t hciStatus = 0xFF;
      std::array<std::uint8_t, 8> features{};
      if (client->ReadRemoteFeatures(event.peer, &hciStatus, &features) == ERROR_SUCCESS && hciStatus == 0)
        event.key.assign(features.begin(), features.end());
    }
    if (event.kind != DeviceEventKind::kNone) OnDeviceEvent(event);
  }
  client->Close(subscription);
}

void KestraDevice::OnDeviceEvent(const service::DeviceEvent& event) {
  switch (event.kind) {
    case DeviceEventKind::kLinkUp:
    case DeviceEventKind::kLinkDown: {
      if (event.kind == DeviceEventKind::kLinkUp) Learn(event.peer, event.value, event.name);
      const Bytes known = DeviceData(event.peer);
      Bytes data(kEventDataSize, 0);
      data[kAclState] = event.kind == DeviceEventKind::kLinkUp ? 1 : 0;
      PutAddr(&data[kAclAddr], event.peer);
      std::copy_n(&known[kEvSecClass], 3, &data[kAclClass]);
      std::copy_n(&known[kEvSecName], kBdNameSize, &data[kAclName]);
      if (event.kind == DeviceEventKind::kLinkUp && event.key.size() == 8)
        std::copy(event.key.begin(), event.key.end(), &data[kAclFeatures]);
      Post(event::kAclDatabase, data);
      return;
    }
    case DeviceEventKind::kLinkKey: {
      Learn(event.peer, 0, event.name);
      Bytes data = DeviceData(event.peer);
      std::copy_n(event.key.begin(), std::min<std::size_t>(event.key.size(), kLinkKeySize), &data[kEvSecExtra]);
      Post(event::kLinkKey, data);
      return;
    }
    case DeviceEventKind::kAuthentication: {
      Bytes data = DeviceData(event.peer);
      StoreU32Le(&data[kEvSecExtra], event.value);
      Post(event::kAuthenticationComplete, data);
      return;
    }
    case DeviceEventKind::kRemoteName:
      Learn(event.peer, event.value, event.name);
      Post(event::kRemoteDeviceInfo, DeviceData(event.peer));
      return;
    case DeviceEventKind::kScoUp:
    case DeviceEventKind::kScoDown:
      OnScoEvent(event);
      return;
    case DeviceEventKind::kScoRequest:
      OnScoRequest(event);
      return;
    default:
      return;
  }
}

BOOL KestraDevice::EventRead(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                             DWORD* returned) {
  if (inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
  if (outSize < kEventRecordSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::uint32_t id = LoadU32Le(in);
  *returned = 0;
  bool registered = false;  // the id was registered when this read began waiting
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!started_) return TRUE;  // the stack stopped: an empty read
      auto app = apps_.find(id);
      if (app == apps_.end()) {
        if (registered) return TRUE;  // deregistered while the read waited: an empty read
        return Fail(ERROR_INVALID_PARAMETER);
      }
      registered = true;
      if (!app->second.events.empty()) {
        std::copy(app->second.events.front().begin(), app->second.events.front().end(), out);
        app->second.events.pop_front();
        *returned = kEventRecordSize;
        return TRUE;
      }
      bool any = false;
      for (const auto& [other, state] : apps_) any = any || !state.events.empty();
      if (!any) ResetEvent(wake_);
    }
    WaitForSingleObject(wake_, INFINITE);
  }
}

// An inquiry reports each device (events 6 and 4, in range, name not yet read) and its end (5);
// then the driver asks each device for its name and reports it again (4) with the name, or with
// the name state that says it could not be read.
BOOL KestraDevice::StartInquiry(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                                DWORD* returned) {
  if (inSize < kInquiryBlockSize) return Fail(ERROR_INVALID_PARAMETER);
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  const std::uint8_t duration = in[7];
  const std::uint8_t most = in[8];
  if (duration == 0 || duration > 0x30) return Result(kStatusBadArgument, out, outSize, returned);
  std::lock_guard<std::mutex> guard(lock_);
  if (inquiring_ || naming_) return Result(kStatusBusy, out, outSize, returned);
  inquiring_ = true;
  workers_.emplace_back([this, client, duration, most] {
    std::vector<service::FoundDevice> found;
    const DWORD status = client->Inquiry(duration, most, &found);
    for (const auto& device : found) {
      Learn(device.address, device.classOfDevice, {});
      Bytes result(kInquiryResultSize, 0);
      PutAddr(&result[0], device.address);
      result[6] = kPageScanR1;
      PutClass(&result[9], device.classOfDevice);
      Post(event::kInquiryResult, result);
      Bytes entry(kInqDbName, 0);
      entry[0] = kInRange;
      PutAddr(&entry[kInqDbAddr], device.address);
      PutClass(&entry[kInqDbClass], device.classOfDevice);
      Post(event::kInquiryDatabase, entry);
    }
    Bytes complete(3, 0);
    StoreU16Le(&complete[0], status == ERROR_SUCCESS ? kStatusDone : kStatusFailed);
    complete[2] = static_cast<std::uint8_t>(std::min<std::size_t>(found.size(), 255));
    {
      std::lock_guard<std::mutex> done(lock_);
      inquiring_ = false;
      naming_ = !found.empty() && status == ERROR_SUCCESS;
    }
    Post(event::kInquiryComplete, complete);
    for (const auto& device : found) {
      if (!pumping_ || status != ERROR_SUCCESS) break;
      std::uint8_t hciStatus = 0xFF;
      std::string name;
      const bool named = client->RemoteName(device.address, &hciStatus, &name) == ERROR_SUCCESS && hciStatus == 0;
      if (!named) name.clear();
      Bytes entry(kEventDataSize, 0);
      entry[0] = kInRange;
      PutAddr(&entry[kInqDbAddr], device.address);
      PutClass(&entry[kInqDbClass], device.classOfDevice);
      const std::size_t length = std::min(name.size(), kInqDbMaxName);
      entry[kInqDbNameState] = named ? kNameKnown : kNameFailed;
      entry[kInqDbNameLength] = static_cast<std::uint8_t>(std::min<std::size_t>(length, 255));
      std::copy_n(name.begin(), length, &entry[kInqDbName]);
      Post(event::kInquiryDatabase, entry);
    }
    std::lock_guard<std::mutex> done(lock_);
    naming_ = false;
  });
  return Result(kStatusStarted, out, outSize, returned);
}

}  // namespace platform::radio::drivers
