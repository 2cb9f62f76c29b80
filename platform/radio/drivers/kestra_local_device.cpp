// The stack driver's requests about the local device: its state, name and class, versions, scan
// settings, filters, and the settings it only keeps (trace level, power state).
#include "platform/radio/air/hci_constants.h"
#include "platform/radio/drivers/kestra_blocks.h"
#include "platform/radio/drivers/kestra_device.h"

namespace platform::radio::drivers {

using namespace platform::bytes;
using namespace blocks;

namespace {

// The one HCI command the driver passes through: Read Local Version Information.
constexpr std::uint16_t kReadLocalVersionOpcode = 0x1001;
constexpr std::uint8_t kCommandCompleteEvent = 0x0E;

BOOL VersionResult(const service::LocalVersion& v, std::uint8_t* out, DWORD outSize, DWORD* returned) {
  return Result(kStatusDone, out, outSize, returned, [&](std::uint8_t* block) {
    block[2] = v.hciVersion;
    StoreU16Le(block + 3, v.hciRevision);
    block[5] = v.lmpVersion;
    StoreU16Le(block + 6, v.manufacturer);
    StoreU16Le(block + 8, v.lmpSubversion);
  });
}

}  // namespace

std::optional<BOOL> KestraDevice::LocalDeviceRequest(DWORD function, const std::uint8_t* in, DWORD inSize,
                                                     std::uint8_t* out, DWORD outSize, DWORD* returned) {
  switch (function) {
    case kestra::kDeviceState:
      return DeviceState(out, outSize, returned);
    case kestra::kHciCommandWithWait:
      return HciCommand(in, inSize, out, outSize, returned);
    case kestra::kTraceLevel:
    case kestra::kPowerState: {
      if (inSize < 1) return Fail(ERROR_INVALID_PARAMETER);
      std::lock_guard<std::mutex> guard(lock_);
      (function == kestra::kTraceLevel ? traceLevel_ : powerState_) = in[0];
      return Result(kStatusDone, out, outSize, returned);
    }
    case kestra::kLocalVersion: {
      // Zeros until the controller was asked (through the HCI command request).
      std::optional<service::LocalVersion> version;
      {
        std::lock_guard<std::mutex> guard(lock_);
        version = localVersion_;
      }
      return VersionResult(version.value_or(service::LocalVersion{}), out, outSize, returned);
    }
    default:
      break;
  }
  // The rest need the radio; their blocks are checked first.
  static const std::map<DWORD, DWORD> kBlockSizes = {
      {kestra::kSetClass, 3},         {kestra::kSetName, 0},        {kestra::kRemoteVersion, 6},
      {kestra::kDiscoverability, kDiscoverabilityBlockSize},      {kestra::kInquiryFilters, 4},
      {kestra::kDeviceFilters, 4},    {kestra::kCancelInquiry, 0}};
  const auto size = kBlockSizes.find(function);
  if (size == kBlockSizes.end()) return std::nullopt;
  if (inSize < size->second) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<service::DeviceFilter> filters;
  if ((function == kestra::kInquiryFilters || function == kestra::kDeviceFilters) && !FiltersAt(in, inSize, &filters))
    return Fail(ERROR_INVALID_PARAMETER);
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  std::uint8_t hciStatus = 0;
  auto radioResult = [&](DWORD error) {
    return ServiceResult(error == ERROR_SUCCESS && hciStatus != 0 ? ERROR_GEN_FAILURE : error, out, outSize,
                         returned);
  };
  switch (function) {
    case kestra::kSetClass:
      return radioResult(client->SetClassOfDevice(ClassAt(in), &hciStatus));
    case kestra::kSetName: {
      const std::string name = NameAt(in, inSize);
      if (name.empty() || name.size() > kBdNameSize) return Result(kStatusBadArgument, out, outSize, returned);
      return radioResult(client->SetLocalName(name, &hciStatus));
    }
    case kestra::kRemoteVersion: {
      service::RemoteVersion v;
      const DWORD error = client->ReadRemoteVersion(AddrAt(in), &hciStatus, &v);
      if (error != ERROR_SUCCESS) return ServiceResult(error, out, outSize, returned);
      return Result(hciStatus, out, outSize, returned, [&](std::uint8_t* block) {
        block[2] = v.lmpVersion;
        StoreU16Le(block + 3, v.manufacturer);
        StoreU16Le(block + 5, v.lmpSubversion);
      });
    }
    case kestra::kDiscoverability: {
      // Inquiry scan mode, window, interval; connectable; page scan window, interval; the two
      // scan types.
      service::ScanSettings s;
      s.scanEnable = static_cast<std::uint8_t>((LoadU16Le(in) ? hci::kScanInquiry : 0) |
                                               (LoadU16Le(in + 6) ? hci::kScanPage : 0));
      s.inquiryScanWindow = LoadU16Le(in + 2);
      s.inquiryScanInterval = LoadU16Le(in + 4);
      s.pageScanWindow = LoadU16Le(in + 8);
      s.pageScanInterval = LoadU16Le(in + 10);
      s.inquiryScanType = static_cast<std::uint8_t>(LoadU16Le(in + 12));
      s.pageScanType = static_cast<std::uint8_t>(LoadU16Le(in + 14));
      return radioResult(client->SetScan(s, &hciStatus));
    }
    case kestra::kInquiryFilters:
    case kestra::kDeviceFilters: {
      if (function == kestra::kDeviceFilters) return ServiceResult(client->SetDeviceFilters(filters), out, outSize, returned);
      return radioResult(client->SetInquiryFilters(filters, &hciStatus));
    }
    default:  // kCancelInquiry
      return ServiceResult(client->CancelInquiry(), out, outSize, returned);
  }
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

// An HCI command and its Command Complete event: u16 event code, u16 parameter length, the
// parameters. Only Read Local Version Information is passed through; its answer is kept for the
// version request.
BOOL KestraDevice::HciCommand(const std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize,
                              DWORD* returned) {
  if (inSize < kHciCommandHeadSize + 3) return Fail(ERROR_INVALID_PARAMETER);
  if (outSize < kHciCommandAnswerSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const std::uint8_t* command = in + kHciCommandHeadSize;
  if (LoadU16Le(command) != kReadLocalVersionOpcode || command[2] != 0) return Fail(ERROR_NOT_SUPPORTED);
  auto client = Client();
  if (!client) return Fail(ERROR_NOT_READY);
  std::uint8_t hciStatus = 0;
  service::LocalVersion v;
  if (DWORD error = client->ReadLocalVersion(&hciStatus, &v)) return Fail(error);
  if (hciStatus == 0) {
    std::lock_guard<std::mutex> guard(lock_);
    localVersion_ = v;
  }
  std::memset(out, 0, kHciCommandAnswerSize);
  const std::uint8_t params[] = {1,  // command credits
                                 static_cast<std::uint8_t>(kReadLocalVersionOpcode),
                                 static_cast<std::uint8_t>(kReadLocalVersionOpcode >> 8),
                                 hciStatus,
                                 v.hciVersion,
                                 static_cast<std::uint8_t>(v.hciRevision),
                                 static_cast<std::uint8_t>(v.hciRevision >> 8),
                                 v.lmpVersion,
                                 static_cast<std::uint8_t>(v.manufacturer),
                                 static_cast<std::uint8_t>(v.manufacturer >> 8),
                                 static_cast<std::uint8_t>(v.lmpSubversion),
                                 static_cast<std::uint8_t>(v.lmpSubversion >> 8)};
  StoreU16Le(out, kCommandCompleteEvent);
  StoreU16Le(out + 2, sizeof params);
  std::memcpy(out + 4, params, sizeof params);
  *returned = kHciCommandAnswerSize;
  return TRUE;
}

}  // namespace platform::radio::drivers
