#include "platform/radio/drivers/kestra_device.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/machine.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/waits.h"
#include "platform/radio/drivers/kestra_codes.h"

namespace platform::radio::drivers {

namespace {

using hci::BdAddr;
using namespace platform::bytes;

constexpr std::uint32_t kDriverVersion = 0x00060100;
// The refusal of an authorisation or PIN request.
constexpr std::uint8_t kRefused = 11;
// Driver statuses of a command: done, started (an answer follows as an event), busy.
constexpr std::uint16_t kStatusDone = 0;
constexpr std::uint16_t kStatusStarted = 1;
constexpr std::uint16_t kStatusBusy = 2;
// The status of an inquiry or bond that the radio could not run.
constexpr std::uint16_t kStatusFailed = 6;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A result block of kResultBlockSize bytes with the status in its first 16 bits; a request sent
// without an output buffer gets nothing back.
BOOL Result(std::uint16_t status, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize == 0) return TRUE;
  if (outSize < kResultBlockSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memset(out, 0, kResultBlockSize);
  StoreU16Le(out, status);
  *returned = kResultBlockSize;
  return TRUE;
}

BdAddr AddrAt(const std::uint8_t* p) {
  BdAddr addr;
  std::copy(p, p + 6, addr.bytes.begin());
  return addr;
}

void PutAddr(std::uint8_t* p, const BdAddr& addr) { std::copy(addr.bytes.begin(), addr.bytes.end(), p); }

void PutClass(std::uint8_t* p, std::uint32_t classOfDevice) {
  p[0] = static_cast<std::uint8_t>(classOfDevice >> 16);
  p[1] = static_cast<std::uint8_t>(classOfDevice >> 8);
  p[2] = static_cast<std::uint8_t>(classOfDevice);
}

// A zero-terminated name cut to fit a field of the given size.
void PutName(std::uint8_t* p, const std::string& name, std::size_t field) {
  const std::size_t n = std::min(name.size(), field - 1);
  std::memcpy(p, name.data(), n);
  p[n] = 0;
}

// A PIN of a request block: length (at most 16) and bytes; false when the length is too long.
bool PinAt(const std::uint8_t* lengthField, const std::uint8_t* pinField, std::string* pin) {
  if (*lengthField > kPinSize) return false;
  pin->assign(reinterpret_cast<const char*>(pinField), *lengthField);
  return true;
}

std::uint64_t MaskAt(const std::uint8_t* p) {
  return LoadU32Le(p) | (static_cast<std::uint64_t>(LoadU32Le(p + 4)) << 32);
}

}  // namespace

KestraDevice& KestraDevice::Instance() {
  static KestraDevice* device = new KestraDevice();  // lives as long as the process's handles
  return *device;
}

KestraDevice::KestraDevice() {
  wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopped_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

KestraDevice::~KestraDevice() {
  Stop();
  CloseHandle(wake_);
  CloseHandle(stopped_);
}

void KestraDevice::SetMachineRoot(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> guard(lock_);
  root_ = root;
}

std::shared_ptr<service::RadioClient> KestraDevice::Client() {
  std::lock_guard<std::mutex> guard(lock_);
  return started_ ? client_ : nullptr;
}

BOOL KestraDevice::Control(DWORD code, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                           DWORD* returned) {
  if (code == CTL_CODE(kKestraLegacyDeviceType, kestra::kVersion, METHOD_BUFFERED, FILE_ANY_ACCESS))
    return Fail(ERROR_INVALID_FUNCTION);
  if ((code >> 16) != kKestraDeviceType || (code & 3) != METHOD_BUFFERED) return Fail(ERROR_INVALID_FUNCTION);
  const DWORD function = (code >> 2) & 0xFFF;
  switch (function) {
    case kestra::kVersion:
      if (outSize < 4) return Fail(ERROR_INSUFFICIENT_BUFFER);
      StoreU32Le(out, kDriverVersion);
      *returned = 4;
      return TRUE;
    case kestra::kStart:
      return Start();
    case kestra::kStop:
      return Stop();
    case kestra::kReset:
      return TRUE;
    case kestra::kDeviceState:
      return DeviceState(out, outSize, returned);
    case kestra::kEventRead:
      return EventRead(in, inSize, out, outSize, returned);
    case kestra::kTraceRead:
      return TraceRead(outSize, returned);
    case kestra::kTraceDisable:
      return TRUE;
    case kestra::kTraceProtocolFlag:
      return inSize >= 4 ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    case kestra::kRegister:
      return Register(out, outSize, returned);
    case kestra::kStartInquiry:
      return StartInquiry(in, inSize, out, outSize, returned);
    case kestra::kBond:
      return Bond(in, inSize, out, outSize, returned);
    default:
      return Command(function, in, inSize, out, outSize, returned);
  }
}

BOOL KestraDevice::Start() {
  std::filesystem::path root;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (started_) return TRUE;
    root = root_.empty() ? MachineRoot() : root_;
  }
  std::string error;
  std::shared_ptr<service::RadioClient> client = service::RadioClient::Open(root, &error);
  if (!client) return Fail(ERROR_NOT_READY);
  if (client->RegisterSecurityApplication() != ERROR_SUCCESS) return Fail(ERROR_NOT_READY);
  {
    std::lock_guard<std::mutex> guard(lock_);
    client_ = std::move(client);
    started_ = true;
    ResetEvent(stopped_);
    ResetEvent(wake_);
  }
  pumping_ = true;
  pump_ = std::thread([this] { QuestionPump(); });
  return TRUE;
}

BOOL KestraDevice::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) return TRUE;
    started_ = false;
    apps_.clear();
    SetEvent(stopped_);
    SetEvent(wake_);
  }
  pumping_ = false;
  if (pump_.joinable()) pump_.join();
  JoinWorkers();
  std::lock_guard<std::mutex> guard(lock_);
  client_.reset();
  inquiring_ = false;
  return TRUE;
}

void KestraDevice::JoinWorkers() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

bool KestraDevice::Post(std::uint32_t code, const Bytes& data) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) return false;
  bool wanted = false;
  for (auto& [id, app] : apps_) {
    if (code < 32 && !(app.mask & (1u << code))) continue;
    Bytes record(kEventRecordSize, 0);
    StoreU32Le(record.data(), kReadStatusEvent);
    StoreU32Le(record.data() + 4, code);
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), kEventRecordSize - kEventDataOffset),
                record.begin() + kEventDataOffset);
    app.events.push_back(std::move(record));
    wanted = true;
  }
  if (wanted) SetEvent(wake_);
  return wanted;
}

// Hands the radio service's authorisation and PIN questions to the applications as events 8 and
// 9; a question that no application asked for is refused at once, so the peer never waits. When
// the service goes away the applications hear that the radio was removed.
void KestraDevice::QuestionPump() {
  std::shared_ptr<service::RadioClient> client = Client();
  while (pumping_ && client) {
    service::SecurityQuestion question;
    const DWORD status = client->WaitSecurityQuestion(200, &question);
    if (status != ERROR_SUCCESS) {
      if (pumping_) Post(event::kRadioRemoved, {});
      return;
    }
    if (question.kind == service::SecurityQuestion::kNone) continue;
    Bytes data(kEventRecordSize - kEventDataOffset, 0);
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

BOOL KestraDevice::EventRead(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                             DWORD* returned) {
  if (inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
  if (outSize < kEventRecordSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::uint32_t id = LoadU32Le(in);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!started_) return TRUE;  // the stack stopped: an empty read
      auto app = apps_.find(id);
      if (app == apps_.end()) return Fail(ERROR_INVALID_PARAMETER);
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

BOOL KestraDevice::TraceRead(DWORD outSize, DWORD* returned) {
  if (outSize < kTraceReadSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The driver keeps no protocol trace of its own: the read ends when the stack stops.
  WaitForSingleObject(stopped_, INFINITE);
  *returned = 0;
  return TRUE;
}

BOOL KestraDevice::Register(std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < kResultBlockSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) return Fail(ERROR_NOT_READY);
  std::uint32_t id = 0;
  while (id <= kMaxApplicationId && apps_.count(id)) ++id;
  if (id > kMaxApplicationId) return Fail(ERROR_NO_MORE_ITEMS);
  apps_[id] = Application{};
  std::memset(out, 0, kResultBlockSize);
  StoreU32Le(out + 2, id);
  *returned = kResultBlockSize;
  return TRUE;
}

BOOL KestraDevice::DeviceState(std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (outSize < kResultBlockSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memset(out, 0, kResultBlockSize);
  *returned = kResultBlockSize;
  auto client = Client();
  if (!client) return TRUE;  // radio down
  service::LocalDevice device;
  const DWORD status = client->LocalInfo(&device);
  if (status == ERROR_BROKEN_PIPE) return Fail(status);
  if (status != ERROR_SUCCESS) return TRUE;
  StoreU16Le(out, 1);
  PutAddr(out + 2, device.address);
  PutName(out + 8, device.name, kBdNameSize);
  PutClass(out + 256, device.classOfDevice);
  return TRUE;
}

BOOL KestraDevice::StartInquiry(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                                DWORD* returned) {
  if (inSize < kInquiryBlockSize) return Fail(ERROR_INVALID_PARAMETER);
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  const std::uint8_t duration = in[7];
  const std::uint8_t most = in[8];
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (inquiring_) return Result(kStatusBusy, out, outSize, returned);
    inquiring_ = true;
    workers_.emplace_back([this, client, duration, most] {
      std::vector<service::FoundDevice> found;
      const DWORD status = client->Inquiry(duration, most, &found);
      for (const auto& device : found) {
        Bytes result(14, 0);
        PutAddr(&result[0], device.address);
        result[6] = 1;  // page-scan repetition mode R1
        PutClass(&result[9], device.classOfDevice);
        Post(event::kInquiryResult, result);
        Bytes entry(12, 0);
        PutAddr(&entry[1], device.address);
        PutClass(&entry[7], device.classOfDevice);
        Post(event::kInquiryDatabase, entry);
      }
      Bytes complete(3, 0);
      StoreU16Le(&complete[0], status == ERROR_SUCCESS ? kStatusDone : kStatusFailed);
      complete[2] = static_cast<std::uint8_t>(std::min<std::size_t>(found.size(), 255));
      {
        std::lock_guard<std::mutex> done(lock_);
        inquiring_ = false;
      }
      Post(event::kInquiryComplete, complete);
    });
  }
  return Result(kStatusStarted, out, outSize, returned);
}

BOOL KestraDevice::Bond(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  if (inSize < kBondBlockSize) return Fail(ERROR_INVALID_PARAMETER);
  std::string pin;
  if (!PinAt(in + 6, in + 7, &pin)) return Fail(ERROR_INVALID_PARAMETER);
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  const BdAddr peer = AddrAt(in);
  std::lock_guard<std::mutex> guard(lock_);
  workers_.emplace_back([this, client, peer, pin] {
    std::uint8_t hciStatus = 0;
    const DWORD status = client->Bond(peer, pin, &hciStatus);
    Bytes data(kEvSecExtra + 4, 0);
    PutAddr(&data[kEvAddr], peer);
    StoreU32Le(&data[kEvSecExtra], status == ERROR_SUCCESS ? hciStatus : kStatusFailed);
    Post(event::kAuthenticationComplete, data);
  });
  return Result(kStatusStarted, out, outSize, returned);
}

BOOL KestraDevice::Command(DWORD function, const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                           DWORD* returned) {
  auto needs = [&](DWORD size) { return inSize >= size; };
  switch (function) {
    case kestra::kDeregister: {
      if (!needs(4)) return Fail(ERROR_INVALID_PARAMETER);
      std::lock_guard<std::mutex> guard(lock_);
      apps_.erase(LoadU32Le(in));
      SetEvent(wake_);  // a reader of that id ends its read
      break;
    }
    case kestra::kSetReadMask: {
      if (!needs(8)) return Fail(ERROR_INVALID_PARAMETER);
      std::lock_guard<std::mutex> guard(lock_);
      auto app = apps_.find(LoadU32Le(in));
      if (app == apps_.end()) return Fail(ERROR_INVALID_PARAMETER);
      app->second.mask = LoadU32Le(in + 4);
      // A new application hears of the radio once it asks for the radio's state changes.
      if ((app->second.mask & (1u << event::kRadioDetected)) && !app->second.toldDetected) {
        app->second.toldDetected = true;
        Bytes record(kEventRecordSize, 0);
        StoreU32Le(record.data() + 4, event::kRadioDetected);
        app->second.events.push_back(std::move(record));
        SetEvent(wake_);
      }
      break;
    }
    case kestra::kPinReply: {
      if (!needs(kPinReplyBlockSize)) return Fail(ERROR_INVALID_PARAMETER);
      std::string pin;
      if (!PinAt(in + 7, in + 8, &pin)) return Fail(ERROR_INVALID_PARAMETER);
      auto client = Client();
      if (!client) return Fail(ERROR_NOT_READY);
      if (DWORD error = client->PinReply(AddrAt(in), in[6], pin, MaskAt(in + 24))) return Fail(error);
      break;
    }
    case kestra::kAuthorized: {
      if (!needs(kAuthorizedBlockSize)) return Fail(ERROR_INVALID_PARAMETER);
      auto client = Client();
      if (!client) return Fail(ERROR_NOT_READY);
      if (DWORD error = client->Authorize(AddrAt(in), in[6], MaskAt(in + 7))) return Fail(error);
      break;
    }
    case kestra::kSecurityLevel: {
      if (!needs(kSecurityLevelBlockSize)) return Fail(ERROR_INVALID_PARAMETER);
      auto client = Client();
      if (!client) return Fail(ERROR_NOT_READY);
      const char* name = reinterpret_cast<const char*>(in);
      const std::string service(name, strnlen(name, kServiceNameSize));
      const DWORD error = client->SetSecurityLevel(in[104] != 0, static_cast<std::uint8_t>(LoadU32Le(in + 100)),
                                                   LoadU16Le(in + 105), LoadU16Le(in + 107), LoadU32Le(in + 109),
                                                   LoadU32Le(in + 113), service);
      if (error == ERROR_BROKEN_PIPE) return Fail(error);
      return Result(error == ERROR_SUCCESS ? kStatusDone : kStatusFailed, out, outSize, returned);
    }
    case kestra::kUnpair: {
      if (!needs(6)) return Fail(ERROR_INVALID_PARAMETER);
      auto client = Client();
      if (!client) return Fail(ERROR_NOT_READY);
      if (DWORD error = client->Unpair(AddrAt(in))) return Fail(error);
      break;
    }
    case kestra::kPinType:
      if (!needs(kPinTypeBlockSize) || in[1] > kPinSize) return Fail(ERROR_INVALID_PARAMETER);
      break;
    case kestra::kCancelInquiry:
    case kestra::kRemoteNameActive:
    case kestra::kSecurityMode:
    case kestra::kTraceLevel:
    case kestra::kPowerState:
    case kestra::kInquiryFilters:
    case kestra::kDeviceFilters:
      // Settings the radio service keeps to itself: taken, nothing to change.
      break;
    default:
      return Fail(ERROR_INVALID_FUNCTION);
  }
  return Result(kStatusDone, out, outSize, returned);
}

}  // namespace platform::radio::drivers
